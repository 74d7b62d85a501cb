; Sprite-0 hit and sprite overflow clear on the same dot at the end of
; vertical blank. Each frame sets both (sprite 0 over an opaque background
; on line 10, nine sprites on that line) and reads $2002 near the start of
; the pre-render line, one dot later each frame.
; Results: $2002 & $60 for twelve consecutive dots: $60 while both flags
; stand, then $00; never one without the other. (The first read comes before
; any frame has rendered.)
.include "hw.inc"

kTrials = 12

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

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
    ; Both nametables: tile 1 (solid colour 3) everywhere. With rendering
    ; off on the pre-render line v is never reloaded, so frames alternate
    ; between them.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda #1
    ldx #0
    ldy #16
:   sta PPUDATA
    dex
    bne :-
    dey
    bne :-
    ; Nine sprites on line 10 (Y = 9), sprite 0 first at X = 100; the rest
    ; of OAM below the picture.
    lda #0
    sta OAMADDR
    ldx #0
:   lda #9
    sta OAMDATA
    lda #1
    sta OAMDATA
    lda #0
    sta OAMDATA
    txa
    asl a
    asl a
    asl a
    adc #100
    sta OAMDATA
    inx
    cpx #9
    bne :-
    ldx #9 * 4
    lda #$F0
:   sta OAMDATA
    inx
    bne :-

    sync_vblank
    ldy #0
trial:
    delay 2260
    lda PPUSTATUS               ; near pre-render dot 1
    and #$60
    sta results,y
    delay 150
    lda #$1E                    ; rendering on from line 1
    sta PPUMASK
    delay 27284
    lda #$00                    ; and off again in vertical blank, so the
    sta PPUMASK                 ; frame keeps its full length
    delay 55
    iny
    cpy #kTrials
    beq :+
    jmp trial
:   finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, $00                ; tile 0: transparent
    .res 16, $FF                ; tile 1: colour 3
