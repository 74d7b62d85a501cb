; Bank 1: the cutscene that follows the ringing of the bell. It runs with
; bank 1 mapped, polls the pads through its own copy of the controller read
; at $9810 (Start skips it) and returns to the caller in bank 0 through the
; fixed bank.

.include "defs.inc"
.include "pad.inc"

.export cutscene_main, pad_read_bank1
.import wait_frame, ppu_off, ppu_on, clear_screen, draw_picture
.import q_buf, buf_clear, buf_puts, music_start, music_update

CAPTION_FRAMES = 150
BIRD_Y = 60

.segment "B1_CODE"

cutscene_main:
    lda #MODE_CUTSCENE
    sta GAME_MODE
    lda #ROOM_CUTSCENE
    sta WR_ROOM
    lda #0
    sta WR_INPUT_ON
    sta WR_CURSOR_ON
    sta WR_ROOM_SHOWN
    sta WR_HOVER
    sta WR_HOVER_IDX
    sta WR_MSG_TIME
    sta NEW_BSS
    sta STEPS
    sta BIRD_X
    lda WR_PLAY
    and #$7F
    sta WR_PLAY
    lda #SPRITE_HIDDEN_Y
    sta OAM_BUF
    jsr ppu_off
    lda #$AA                ; the sky palette over the picture rows
    jsr clear_screen
    lda #<cutscene_picture
    sta PTR
    lda #>cutscene_picture
    sta PTR+1
    jsr draw_picture
    jsr ppu_on
    lda #SONG_BELL
    jsr music_start

@caption:
    ldx STEPS
    lda caption_lo,x
    sta PTR
    lda caption_hi,x
    sta PTR+1
    ora PTR
    beq @end
    jsr buf_clear
    jsr buf_puts
    lda #2
    sta TMP0
    lda #SENTENCE_ROW
    sta TMP1
    lda #ROOM_COLUMNS
    jsr q_buf
    lda #CAPTION_FRAMES
    sta STEP_TIME
@frame:
    jsr wait_frame
    jsr pad_read_bank1
    jsr music_update
    jsr move_birds
    lda NEW_BSS
    and #BTN_START
    bne @skip
    dec STEP_TIME
    bne @frame
    inc STEPS
    bne @caption
@skip:
    lda #0
    sta NEW_BSS
@end:
    lda #SPRITE_HIDDEN_Y
    sta OAM_BUF+4
    sta OAM_BUF+8
    lda #2
    sta WR_CHAPTER
    lda #SONG_ABBEY
    jsr music_start
    lda #MODE_PLAY
    sta GAME_MODE
    rts

; Two birds cross the evening sky (OAM entries 1 and 2).
move_birds:
    lda FRAME
    and #1
    bne :+
    inc BIRD_X
:   lda FRAME
    and #8
    beq :+
    lda #S_BIRD_B
    bne :++
:   lda #S_BIRD_A
:   sta OAM_BUF+5
    sta OAM_BUF+9
    lda #BIRD_Y
    sta OAM_BUF+4
    lda #BIRD_Y + 10
    sta OAM_BUF+8
    lda #1                  ; sprite palette 1: black silhouettes
    sta OAM_BUF+6
    sta OAM_BUF+10
    lda BIRD_X
    sta OAM_BUF+7
    sec
    sbc #14
    sta OAM_BUF+11
    rts

.segment "B1_PAD"
pad_read_bank1:             ; $9810
    PAD_READ 2

.segment "B1_DATA"

cutscene_picture:
    .byte PIC_FILL, $01, 2, 4, 28, 10       ; night-blue sky
    .byte PIC_FILL, $02, 2, 14, 28, 2       ; the last red light
    .byte PIC_FILL, T_HILL, 2, 16, 28, 1
    .byte PIC_FILL, $01, 2, 17, 28, 3
    .byte PIC_FILL, T_BLANK, 20, 8, 4, 12   ; the tower against the sky
    .byte PIC_FILL, T_BLANK, 21, 7, 2, 1
    .byte PIC_RUN, 21, 10, 2, T_BELL_TL, T_BELL_TR
    .byte PIC_RUN, 21, 11, 2, T_BELL_BL, T_BELL_BR
    .byte PIC_END

caption_lo: .byte <caption_1, <caption_2, <caption_3, 0
caption_hi: .byte >caption_1, >caption_2, >caption_3, 0

caption_1: .byte "THE BELL RINGS OUT AT DUSK.", 0
caption_2: .byte "ITS VOICE CARRIES FAR AWAY.", 0
caption_3: .byte "THE ABBEY SLEEPS IN PEACE.", 0
