; A $2007 read during rendering whose read strobe falls on the dot the
; board's address latch closes (the nametable fetch's address dot) leaves
; the read byte in the latch: the nametable byte that follows is read from
; the row's high address byte with that low byte. Here the read byte is 0
; (an empty nametable) and the bytes at $2000, $2100, $2200 and $2300 (the
; left column, hidden by the left-edge clip) are tile 1, solid: the tile
; that is fetched instead lands under sprite 0, itself solid, and the
; sprite-0 hit flag shows it.
; Results: $2002 & $40 after a frame with that read, its strobe on dot 113
; of line 100 (so $40), then the same with the read a cycle later, where the
; strobe meets dot 114, the nametable read itself ($00). (Each trial syncs
; afresh, so the two strobes lie a dot apart, not three.)
.include "hw.inc"

kLine    = 100                  ; the line of the read
kDelay   = 13779                ; from the sync to the read, trial A
kSpriteX = 128                  ; where the fetched tile shows

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "CHARS"
    .res 16, $00                ; tile 0: transparent
    .res 8, $FF                 ; tile 1: solid colour 1
    .res 8, $00

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs
    lda #0
    sta PPUCTRL
    sta PPUMASK
    wait_vblank
    wait_vblank
    ; Nametable $2000: tile 0, but tile 1 at the start of every 256 bytes.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #4
@page:
    lda #1
    sta PPUDATA
    lda #0
    ldx #255
:   sta PPUDATA
    dex
    bne :-
    dey
    bne @page
    ; Sprite 0: tile 1 across line kLine, where the wrong tile lands; the
    ; rest below the picture.
    lda #0
    sta OAMADDR
    ldx #0
    lda #$F0
:   sta OAMDATA
    inx
    bne :-
    lda #0
    sta OAMADDR
    lda #kLine - 4
    sta OAMDATA
    lda #1
    sta OAMDATA
    lda #0
    sta OAMDATA
    lda #kSpriteX
    sta OAMDATA

    ; Trial A.
    sync_vblank
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$18                    ; background and sprites, left column clipped
    sta PPUMASK
    delay kDelay - 14
    lda PPUDATA
    wait_vblank
    lda PPUSTATUS
    and #$40
    sta results
    lda #0
    sta PPUMASK

    ; Trial B: the read a cycle later.
    sync_vblank
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$18
    sta PPUMASK
    delay kDelay - 14 + 1
    lda PPUDATA
    wait_vblank
    lda PPUSTATUS
    and #$40
    sta results+1
    lda #0
    sta PPUMASK
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
