; Music: a two-voice player (melody on pulse 2, bass on the triangle) that
; lives in the fixed bank so every bank can call it once per frame. It never
; touches pulse 1 or the noise channel: those belong to the sound effects
; (sfx.s), which lets the desktop edition tell effects from music by the
; program counter of the writing instruction.
;
; A song is two streams of (note, frames) pairs; note 0 is a rest and $FF
; loops back to the start of the stream.

.include "defs.inc"

.export music_start, music_update, music_stop

N_A1 = 1
N_AS1 = 2
N_B1 = 3
N_C2 = 4
N_CS2 = 5
N_D2 = 6
N_DS2 = 7
N_E2 = 8
N_F2 = 9
N_FS2 = 10
N_G2 = 11
N_GS2 = 12
N_A2 = 13
N_AS2 = 14
N_B2 = 15
N_C3 = 16
N_CS3 = 17
N_D3 = 18
N_DS3 = 19
N_E3 = 20
N_F3 = 21
N_FS3 = 22
N_G3 = 23
N_GS3 = 24
N_A3 = 25
N_AS3 = 26
N_B3 = 27
N_C4 = 28
N_CS4 = 29
N_D4 = 30
N_DS4 = 31
N_E4 = 32
N_F4 = 33
N_FS4 = 34
N_G4 = 35
N_GS4 = 36
N_A4 = 37
N_AS4 = 38
N_B4 = 39
N_C5 = 40
N_CS5 = 41
N_D5 = 42
N_DS5 = 43
N_E5 = 44
N_F5 = 45
N_FS5 = 46
N_G5 = 47
N_GS5 = 48
N_A5 = 49
N_AS5 = 50
N_B5 = 51
N_C6 = 52

.segment "F_CODE"

; A = song number.
music_start:
    tax
    inx
    stx MUS_SONG
    dex
    lda song_melody_lo,x
    sta MUS_PTR_P
    sta MUS_LOOP_P
    lda song_melody_hi,x
    sta MUS_PTR_P+1
    sta MUS_LOOP_P+1
    lda song_bass_lo,x
    sta MUS_PTR_T
    sta MUS_LOOP_T
    lda song_bass_hi,x
    sta MUS_PTR_T+1
    sta MUS_LOOP_T+1
    lda #1
    sta MUS_DUR_P
    sta MUS_DUR_T
    rts

music_stop:
    lda #0
    sta MUS_SONG
    lda #$30
    sta $4004
    lda #$80
    sta $4008
    rts

music_update:
    lda MUS_SONG
    beq @done
    dec MUS_DUR_P
    bne :+
    jsr next_melody
:   dec MUS_DUR_T
    bne @done
    jsr next_bass
@done:
    rts

next_melody:
    ldy #0
    lda (MUS_PTR_P),y
    cmp #$FF
    bne :+
    lda MUS_LOOP_P
    sta MUS_PTR_P
    lda MUS_LOOP_P+1
    sta MUS_PTR_P+1
    lda (MUS_PTR_P),y
:   tax
    iny
    lda (MUS_PTR_P),y
    sta MUS_DUR_P
    lda MUS_PTR_P
    clc
    adc #2
    sta MUS_PTR_P
    bcc :+
    inc MUS_PTR_P+1
:   cpx #0
    beq @rest
    lda #$85                ; duty 50 %, decaying envelope: a plucked tone
    sta $4004
    lda note_lo,x
    sta $4006
    lda note_hi,x
    ora #$08                ; length counter loaded, so the note sounds
    sta $4007
    rts
@rest:
    lda #$30
    sta $4004
    rts

next_bass:
    ldy #0
    lda (MUS_PTR_T),y
    cmp #$FF
    bne :+
    lda MUS_LOOP_T
    sta MUS_PTR_T
    lda MUS_LOOP_T+1
    sta MUS_PTR_T+1
    lda (MUS_PTR_T),y
:   tax
    iny
    lda (MUS_PTR_T),y
    sta MUS_DUR_T
    lda MUS_PTR_T
    clc
    adc #2
    sta MUS_PTR_T
    bcc :+
    inc MUS_PTR_T+1
:   cpx #0
    beq @rest
    lda #$FF                ; linear counter held: the note sustains
    sta $4008
    txa
    clc
    adc #12                 ; the triangle sounds an octave below a pulse
    tax
    lda note_lo,x
    sta $400A
    lda note_hi,x
    ora #$08
    sta $400B
    rts
@rest:
    lda #$80                ; reload value 0: silent from the next quarter frame
    sta $4008
    rts

.segment "F_DATA"

; Timer periods of pulse notes A1 (index 1) up to C6, equal temperament at
; A = 440 Hz and the NTSC CPU clock of 1789773 Hz: 1789773 / (16 f) - 1.
note_lo = * - 1
    .byte $F1, $7F, $13, $AD, $4D, $F3, $9D, $4C, $00, $B8, $74, $34, $F8, $BF, $89, $56
    .byte $26, $F9, $CE, $A6, $80, $5C, $3A, $1A, $FB, $DF, $C4, $AB, $93, $7C, $67, $52
    .byte $3F, $2D, $1C, $0C, $FD, $EF, $E1, $D5, $C9, $BD, $B3, $A9, $9F, $96, $8E, $86
    .byte $7E, $77, $70, $6A, $64, $5E, $59, $54, $4F, $4B, $46, $42, $3F, $3B, $38, $34
note_hi = * - 1
    .byte $07, $07, $07, $06, $06, $05, $05, $05, $05, $04, $04, $04, $03, $03, $03, $03
    .byte $03, $02, $02, $02, $02, $02, $02, $02, $01, $01, $01, $01, $01, $01, $01, $01
    .byte $01, $01, $01, $01, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00
    .byte $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00

song_melody_lo: .byte <title_melody, <abbey_melody, <bell_melody
song_melody_hi: .byte >title_melody, >abbey_melody, >bell_melody
song_bass_lo:   .byte <title_bass, <abbey_bass, <bell_bass
song_bass_hi:   .byte >title_bass, >abbey_bass, >bell_bass

title_melody:
    .byte N_A4, 40, N_D5, 20, N_C5, 20, N_A4, 40, N_G4, 20, N_F4, 20
    .byte N_G4, 40, N_A4, 20, N_F4, 20, N_E4, 40, N_D4, 40
    .byte N_F4, 40, N_G4, 20, N_A4, 20, N_C5, 40, N_A4, 20, N_G4, 20
    .byte N_F4, 20, N_E4, 20, N_D4, 20, N_E4, 20, N_D4, 80
    .byte $FF
title_bass:
    .byte N_D3, 80, N_AS2, 80, N_C3, 80, N_A2, 80
    .byte N_D3, 80, N_F3, 80, N_A2, 80, N_D3, 80
    .byte $FF

abbey_melody:
    .byte N_D4, 60, 0, 60, N_F4, 60, N_E4, 60, 0, 120
    .byte N_A3, 60, N_C4, 60, N_D4, 120, 0, 120
    .byte $FF
abbey_bass:
    .byte N_D3, 180, N_C3, 180, N_AS2, 180, N_A2, 180
    .byte $FF

bell_melody:
    .byte N_D5, 30, N_A4, 30, N_F4, 30, N_D4, 90
    .byte N_D5, 30, N_A4, 30, N_G4, 30, N_E4, 90
    .byte N_F4, 30, N_A4, 30, N_D5, 30, N_C5, 90
    .byte N_D5, 180
    .byte $FF
bell_bass:
    .byte N_D3, 180, N_A2, 180, N_AS2, 180, N_D3, 180
    .byte $FF
