; OAM corruption after rendering is switched off mid-line lands at the start
; of a rendering line with rendering on. Rendering goes off on line 30
; (OAM holds its own indices, so sprites 6 and 7 are on that line and the
; row hit is row 8), is switched on and off again inside vertical blank, and
; then left on for a frame.
; Results: the number of OAM bytes that no longer hold their index, after the
; on-and-off in vertical blank (0: nothing yet) and after the frame (8: one
; row overwritten with row 0).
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
:   stx OAMDATA
    inx
    bne :-
    lda #$18
    sta PPUMASK
    wait_vblank                 ; a frame rendered
    delay 5850                  ; to about dot 170 of line 30
    lda #$00
    sta PPUMASK
    wait_vblank
    lda #$18
    sta PPUMASK
    delay 1000
    lda #$00
    sta PPUMASK
    jsr count_changed
    sta results
    wait_vblank
    lda #$18
    sta PPUMASK
    wait_vblank
    lda #$00
    sta PPUMASK
    jsr count_changed
    sta results+1
    finish

; A = the number of OAM bytes not equal to their index (rendering off); the
; attribute byte has no bits 2-4.
count_changed:
    ldy #0
    ldx #0
next:
    stx OAMADDR
    txa
    and #3
    cmp #2
    txa
    bcc compare
    and #$E3                    ; byte 2 (and, harmlessly, byte 3) masked
    sta $00
    txa
    and #3
    cmp #3
    lda $00
    bcc compare
    txa                         ; byte 3 keeps every bit
compare:
    cmp OAMDATA
    beq :+
    iny
:   inx
    bne next
    tya
    rts

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
