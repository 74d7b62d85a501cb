; The background fetches put an address out (ALE) on each odd dot and read
; on the even dot after it; a $2007 read's own ALE comes a dot after the
; CPU's read and its read two dots later, so during rendering both land on
; the same parity. On odd dots they collide with the fetches' ALE: the
; fetch's address wins the ALE, and where the read meets an ALE the board's
; octal latch keeps the byte on the shared pins, the data the previous fetch
; read, as the low address byte. Here the attribute fetch (ALE on dot 8k+3)
; reads $FF, so the read on dot 8k+5 goes to the pattern fetch's high
; address bits (tile $F0: $0F) with $FF, $0FFF, and so does the low-plane
; fetch after it: the empty tile comes out with a low plane of $FF, colour 1,
; and sprite 0, solid, sits where it shows. The read buffer keeps $0FFF's
; byte, $FF.
; Over a nametable of tile $F0 (empty) with every attribute byte $FF:
;   A: the read on dot 221 of line kLine, with the pattern fetch's ALE:
;      eight pixels of colour 1 at x 232..239, under sprite 0.
;   B: the read on dot 222, the pattern fetch's own read dot: it and the
;      fetch read the tile's row at its own address, 0, and nothing shows.
; (The dots are where this machine's reads land. The sync leaves the CPU on
; the same dot of the frame, give or take a cycle, every time; trial B first
; waits one frame and a dot more, 29781 cycles with rendering off.)
; Results: per trial, $2002 & $40 in the next vertical blank, then the byte
; the read left in the buffer: $40 $FF $00 $00.
.include "hw.inc"

kLine    = 100
kDelay   = 13779 + 36           ; from the sync to the read, trial A
kSpriteX = 232

; One frame: the background at scroll 0 with sprites from line 0, the
; $2007 read n cycles after the sync; in the next vertical blank the hit
; flag, then (rendering off) a second read that hands over the buffer.
.macro trial n, slot, frame
    sync_vblank
    .ifnblank frame
    delay 29781                 ; a frame of 89342 dots, and one more
    .endif
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$18                    ; background and sprites, left column clipped
    sta PPUMASK
    delay n - 14
    lda PPUDATA
    wait_vblank
    lda PPUSTATUS
    and #$40
    sta results + slot
    lda #0
    sta PPUMASK
    lda PPUDATA
    sta results + slot + 1
.endmacro

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "CHARS"
    .res 16, $00                ; tile 0: transparent
    .res 8, $FF                 ; tile 1: solid colour 1 (sprite 0)
    .res 8, $00
    .res $0FFF - 32, $00        ; ... tile $F0: transparent
    .byte $FF                   ; $0FFF: the last row of tile $FF's high plane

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
    ; Nametable $2000: tile $F0, every attribute byte $FF (palette 3).
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #4
    ldx #0
:   cpy #1
    bne @tile
    cpx #$C0
    bcc @tile
    lda #$FF
    bne @store
@tile:
    lda #$F0
@store:
    sta PPUDATA
    inx
    bne :-
    dey
    bne :-
    ; Sprite 0: tile 1 across line kLine, the rest below the picture.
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

    trial kDelay, 0             ; A: read on dot 221
    trial kDelay + 1, 2, 1      ; B: read on dot 222
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
