; Sound effects on pulse 1 and the noise channel. Every APU write of the
; effects happens inside sfx_update, which the layout pins at $8C49 in bank 0
; (up to $8CC3): the desktop edition recognises effect channels by the program
; counter of the writing instruction, so no other code may write those
; channels' registers while an effect plays, and no effect code may move out
; of that range.
;
; An effect is a list of steps: frames, channel register offset (0 pulse 1,
; 12 noise), then the values for the channel's registers 0, 2 and 3. A step
; of 0 frames ends it. WR_SFX holds the effect's number while it plays.

.include "defs.inc"

.export sfx_update, sfx_start, sfx_stop

.segment "B0_SFX"

sfx_update:                 ; $8C49, once per frame in play
    lda WR_SFX
    beq @done
    dec SFX_DUR
    bne @done
    ldy #0
    lda (SFX_PTR),y
    beq sfx_stop
    sta SFX_DUR
    iny
    lda (SFX_PTR),y
    tax
    iny
    lda (SFX_PTR),y
    sta $4000,x
    iny
    lda (SFX_PTR),y
    sta $4002,x
    iny
    lda (SFX_PTR),y
    sta $4003,x
    lda SFX_PTR
    clc
    adc #5
    sta SFX_PTR
    bcc @done
    inc SFX_PTR+1
@done:
    rts

sfx_stop:
    lda #$30
    sta $4000
    sta $400C
    lda #0
    sta WR_SFX
    rts
sfx_end:
    .assert sfx_end <= $8CC4, error, "the effect routine must end by $8CC3"

.segment "B0_CODE"

; A = effect number (SFX_*).
sfx_start:
    sta WR_SFX
    tax
    lda sfx_list_lo-1,x
    sta SFX_PTR
    lda sfx_list_hi-1,x
    sta SFX_PTR+1
    lda #1
    sta SFX_DUR
    rts

.segment "B0_DATA"

sfx_list_lo: .byte <sfx_pickup, <sfx_door, <sfx_save, <sfx_click, <sfx_locked
sfx_list_hi: .byte >sfx_pickup, >sfx_door, >sfx_save, >sfx_click, >sfx_locked

PULSE = 0
NOISE = 12
; Pulse periods (see the note table in music.s).
P_G4 = $11C
P_C5 = $0D5
P_E5 = $0A9
P_G5 = $08E
P_A5 = $07E
P_C3 = $356
P_B2 = $389

sfx_pickup:
    .byte 4, PULSE, $BA, <P_C5, >P_C5 | $08
    .byte 4, PULSE, $B8, <P_E5, >P_E5 | $08
    .byte 6, PULSE, $B6, <P_G5, >P_G5 | $08
    .byte 0
sfx_door:
    .byte 3, NOISE, $3C, $0C, $08
    .byte 6, NOISE, $38, $0E, $08
    .byte 8, NOISE, $34, $0F, $08
    .byte 0
sfx_save:
    .byte 6, PULSE, $B8, <P_G4, >P_G4 | $08
    .byte 6, PULSE, $B8, <P_C5, >P_C5 | $08
    .byte 6, PULSE, $B8, <P_E5, >P_E5 | $08
    .byte 12, PULSE, $B6, <P_G5, >P_G5 | $08
    .byte 0
sfx_click:
    .byte 3, PULSE, $B6, <P_A5, >P_A5 | $08
    .byte 0
sfx_locked:
    .byte 6, PULSE, $7A, <P_C3, >P_C3 | $08
    .byte 8, PULSE, $78, <P_B2, >P_B2 | $08
    .byte 0
