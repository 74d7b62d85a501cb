; $2004 during rendering, at the end of a line (dots 321-340 and dot 0):
; the latch shows secondary OAM byte 0, the Y of the first sprite found for
; the next line.
; Results: $2004 read near dot 330 of line 50, with sprites 0 and 1 at
; Y = 45 (so 45), then the same on line 120, where no sprite is in range
; (secondary OAM byte 0 holds the Y of the last sprite checked, $E7).
.include "hw.inc"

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
    lda #0
    sta OAMADDR
    ldx #0
    lda #$F0
:   sta OAMDATA
    inx
    bne :-
    lda #0
    sta OAMADDR
    lda #45
    sta OAMDATA
    lda #4
    sta OAMADDR
    lda #45
    sta OAMDATA
    lda #252
    sta OAMADDR
    lda #$E7
    sta OAMDATA

    sync_vblank
    lda #$18
    sta PPUMASK
    delay 8165                  ; to about dot 330 of line 50
    lda OAMDATA
    sta results
    delay 7947                  ; 70 lines on
    lda OAMDATA
    sta results+1
    wait_vblank
    lda #$00
    sta PPUMASK
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
