; Bank 0: the adventure itself. The frame loop of normal play, rooms and their
; object tables, the cursor, verbs, the inventory, the sentence line, the
; script interpreter and the game's own save routine.
;
; Four routines sit at fixed addresses because the desktop edition hooks them
; (game/README.md): sfx_update $8C49 (sfx.s), cursor_place $9539, save_game
; $9659 and pad_read_bank0 $9EAB.

.include "defs.inc"
.include "pad.inc"
.include "script.inc"

.export play_start, cursor_place, save_game, pad_read_bank0
.import wait_frame, ppu_off, ppu_on, clear_screen, draw_picture, q_picture
.import q_buf, put_buf, buf_clear, buf_puts, buf_putc
.import far_cutscene, copy_kb, block_sum, load_palette_main
.import music_start, music_update
.import sfx_update, sfx_start, sfx_stop
.import room_picture_lo, room_picture_hi, room_name_lo, room_name_hi, room_song
.import panel_picture, verb_cells, verb_name_lo, verb_name_hi
.import generic_lo, generic_hi, msg_saved
.import obj_room, obj_left, obj_top, obj_right, obj_bottom, obj_verb
.import obj_name_lo, obj_name_hi, obj_verbs_lo, obj_verbs_hi
.import obj_draw_lo, obj_draw_hi, obj_erase_lo, obj_erase_hi

MESSAGE_FRAMES = 100
HIGHLIGHT_FRAMES = 12
SHOW_MESSAGE = $FE          ; SHOWN_VERB while a message is up

.segment "B0_CODE"

; Entered from the title screen with the game state set up (new or loaded).
play_start:
    lda #MODE_PLAY
    sta GAME_MODE
    lda #128
    sta WR_CUR_X
    lda #100
    sta WR_CUR_Y
    lda #0
    sta WR_CUR_X+1
    sta WR_CUR_Y+1
    sta WR_VERB_REQ
    sta WR_VERB_HL_TIME
    sta WR_VERB_HL_CELL
    sta WR_A_LATCH
    sta WR_BUSY
    sta NEW_BSS
    lda #VERB_NONE
    sta WR_VERB
    lda WR_ROOM
    jsr enter_room

play_loop:
    jsr wait_frame
    jsr pad_read_bank0
    jsr music_update
    jsr sfx_update
    jsr verb_request
    jsr tick_timers
    jsr move_cursor
    jsr cursor_place
    jsr handle_buttons
    jsr handle_click
    jsr refresh_screen
    jmp play_loop

; A selection request written into work RAM (by the game's own code or from
; outside): WR_VERB_REQ = 1 with the verb in WR_VERB_REQ_V.
verb_request:
    lda WR_VERB_REQ
    cmp #1
    bne @done
    lda WR_VERB_REQ_V
    sta WR_VERB
    lda #0
    sta WR_VERB_REQ
    lda #1
    sta WR_SENT_DIRTY
@done:
    rts

tick_timers:
    lda WR_MSG_TIME
    beq :+
    dec WR_MSG_TIME
    bne :+
    lda #1
    sta WR_SENT_DIRTY
:   lda WR_VERB_HL_TIME
    beq :+
    dec WR_VERB_HL_TIME
    bne :+
    lda #1
    sta WR_SENT_DIRTY
:   rts

; The d-pad moves the cursor two pixels a frame; cursor_place clamps it.
move_cursor:
    lda WR_INPUT_ON
    beq @done
    lda PAD1
    and #BTN_LEFT
    beq @right
    lda WR_CUR_X
    sec
    sbc #2
    bcs @set_left
    lda #0
@set_left:
    sta WR_CUR_X
@right:
    lda PAD1
    and #BTN_RIGHT
    beq @up
    lda WR_CUR_X
    clc
    adc #2
    bcc @set_right
    lda #$FF
@set_right:
    sta WR_CUR_X
@up:
    lda PAD1
    and #BTN_UP
    beq @down
    lda WR_CUR_Y
    sec
    sbc #2
    bcs @set_up
    lda #0
@set_up:
    sta WR_CUR_Y
@down:
    lda PAD1
    and #BTN_DOWN
    beq @done
    lda WR_CUR_Y
    clc
    adc #2
    bcc @set_down
    lda #$FF
@set_down:
    sta WR_CUR_Y
@done:
    rts

; B drops the verb; Select runs the in-game save.
handle_buttons:
    lda NEW_BSS
    beq @done
    ldx #0
    stx NEW_BSS
    ldx WR_INPUT_ON
    beq @done
    pha
    and #BTN_B
    beq :+
    lda #VERB_NONE
    sta WR_VERB
    lda #1
    sta WR_SENT_DIRTY
:   pla
    and #BTN_SELECT
    beq @done
    lda WR_BUSY
    bne @done
    jsr save_game
@done:
    rts

; A click (WR_A_LATCH): a verb in the panel, an inventory line, or the object
; under the cursor.
handle_click:
    lda WR_A_LATCH
    bpl @done
    lda #0
    sta WR_A_LATCH
    lda WR_INPUT_ON
    beq @done
    lda WR_CUR_X
    lsr a
    lsr a
    lsr a
    sta TMP0                ; column
    lda WR_CUR_Y
    lsr a
    lsr a
    lsr a                   ; text row
    cmp #PANEL_ROW
    bcc @room
    cmp #PANEL_ROW + 5
    bcs @done
    sbc #PANEL_ROW - 1      ; carry clear here: subtracts PANEL_ROW
    sta TMP1                ; panel line 0..4
    lda TMP0
    cmp #2
    bcc @done
    cmp #9
    bcc @verb
    cmp #16
    bcc @verb_right
    cmp #INV_COL
    bcc @done
    cmp #INV_COL + INV_WIDTH
    bcs @done
    lda TMP1
    clc
    adc WR_INV_TOP
    jsr nth_item
    beq @done
    clc
    adc #ITEM_OBJ_BASE
    jmp act_on
@verb_right:
    lda TMP1
    clc
    adc #5
    sta TMP1
@verb:
    ldx TMP1
    lda verb_cells,x
    sta WR_VERB
    inx
    stx WR_VERB_HL_CELL
    lda #HIGHLIGHT_FRAMES
    sta WR_VERB_HL_TIME
    lda #1
    sta WR_SENT_DIRTY
    lda #SFX_CLICK
    jmp sfx_start
@room:
    jsr hover_object
    beq @done
    jmp act_on
@done:
    rts

; A = object id under the cursor (0 none).
hover_object:
    ldx WR_HOVER_IDX
    beq @none
    dex
    txa
    asl a
    asl a
    asl a
    tax
    lda WR_OBJ_TABLE,x
    rts
@none:
    lda #0
    rts

; A = item id of the n-th held inventory slot (A = n), 0 when there is none.
nth_item:
    sta TMP2
    ldx #0
@loop:
    lda WR_INV_COUNT,x
    beq @next
    lda TMP2
    beq @hit
    dec TMP2
@next:
    inx
    cpx #INV_SLOTS
    bne @loop
    lda #0
    rts
@hit:
    lda WR_INV_ID,x
    rts

; --- Rooms ---------------------------------------------------------------------
; A = room. Draws it with rendering off and builds its object table.
enter_room:
    sta WR_ROOM
    lda #0
    sta WR_ROOM_SHOWN
    sta WR_HOVER
    sta WR_HOVER_IDX
    sta WR_INPUT_ON
    sta WR_CURSOR_ON
    sta WR_MSG_TIME
    lda WR_PLAY
    and #$7F
    sta WR_PLAY
    lda #SPRITE_HIDDEN_Y
    sta OAM_BUF
    jsr ppu_off
    jsr load_palette_main
    lda #$55
    jsr clear_screen
    ldx WR_ROOM
    lda room_picture_lo,x
    sta PTR
    lda room_picture_hi,x
    sta PTR+1
    jsr draw_picture
    lda #<panel_picture
    sta PTR
    lda #>panel_picture
    sta PTR+1
    jsr draw_picture
    jsr buf_clear
    ldx WR_ROOM
    lda room_name_lo,x
    sta PTR
    lda room_name_hi,x
    sta PTR+1
    jsr buf_puts
    lda #2
    sta TMP0
    sta TMP1
    lda #ROOM_COLUMNS
    jsr put_buf
    jsr build_objects
    lda WR_INV_TOP
    sta INV_SHOWN
    ldx #0
:   stx LINE
    jsr compose_inventory_line
    lda #INV_WIDTH
    jsr put_buf
    ldx LINE
    inx
    cpx #5
    bne :-
    lda #ROOM_COLUMNS
    sta WR_ROOM_WIDTH
    lda #$FF                ; nothing drawn on the sentence line yet
    sta SHOWN_VERB
    lda #1
    sta WR_SENT_DIRTY
    jsr ppu_on
    lda #1
    sta WR_ROOM_SHOWN
    sta WR_INPUT_ON
    sta WR_CURSOR_ON
    lda WR_PLAY
    ora #$80
    sta WR_PLAY
    ldx WR_ROOM
    lda room_song,x
    clc
    adc #1
    sta WR_MUSIC
    cmp MUS_SONG
    beq :+
    lda room_song,x
    jmp music_start
:   rts

; The room's object table (work RAM) from the object list, and the pictures
; of its visible objects. Hidden objects keep their entry, flagged.
build_objects:
    lda #0
    sta WR_OBJ_COUNT
    sta TABLE_OFF
    ldx #1
@loop:
    lda obj_room,x
    cmp WR_ROOM
    bne @next
    stx CUR_OBJ
    ldy TABLE_OFF
    txa
    sta WR_OBJ_TABLE,y
    lda obj_left,x
    sta WR_OBJ_TABLE+1,y
    lda obj_top,x
    sta WR_OBJ_TABLE+2,y
    lda obj_right,x
    sta WR_OBJ_TABLE+3,y
    lda obj_bottom,x
    sta WR_OBJ_TABLE+4,y
    lda WR_OBJ_FLAGS,x
    and #OBJF_HIDDEN
    sta WR_OBJ_TABLE+5,y
    lda obj_verb,x
    sta WR_OBJ_TABLE+6,y
    lda #0
    sta WR_OBJ_TABLE+7,y
    tya
    clc
    adc #OBJ_ENTRY_SIZE
    sta TABLE_OFF
    inc WR_OBJ_COUNT
    lda WR_OBJ_FLAGS,x
    and #OBJF_HIDDEN
    bne @next
    lda obj_draw_lo,x
    sta PTR
    lda obj_draw_hi,x
    sta PTR+1
    ora PTR
    beq @next
    jsr draw_picture
    ldx CUR_OBJ
@next:
    inx
    cpx #NUM_OBJECTS
    bne @loop
    rts

.segment "B0_CURSOR"

; $9539: after the cursor has moved. Clamps it to the screen, puts the cursor
; sprite (OAM entry 0, tile $FA) at it and finds the object under it.
cursor_place:
    lda WR_CUR_X
    cmp #CURSOR_X_MIN
    bcs :+
    lda #CURSOR_X_MIN
:   cmp #CURSOR_X_MAX + 1
    bcc :+
    lda #CURSOR_X_MAX
:   sta WR_CUR_X
    lda WR_CUR_Y
    cmp #CURSOR_Y_MIN
    bcs :+
    lda #CURSOR_Y_MIN
:   cmp #CURSOR_Y_MAX + 1
    bcc :+
    lda #CURSOR_Y_MAX
:   sta WR_CUR_Y
    ldx #SPRITE_HIDDEN_Y
    lda WR_CURSOR_ON
    beq :+
    lda WR_CUR_Y            ; the hot spot is pixel (3, 3) of the tile, and
    sec                     ; sprites appear one line below their Y byte
    sbc #4
    tax
:   stx OAM_BUF
    lda #CURSOR_TILE
    sta OAM_BUF+1
    lda #0
    sta OAM_BUF+2
    lda WR_CUR_X
    sec
    sbc #3
    sta OAM_BUF+3

    ; Object under the cursor: boxes in 8-pixel columns and 4-pixel rows.
    lda #0
    sta WR_HOVER
    sta WR_HOVER_IDX
    lda WR_ROOM_SHOWN
    beq @done
    lda WR_OBJ_COUNT
    beq @done
    sta TMP2
    lda WR_CUR_X
    lsr a
    lsr a
    lsr a
    sta TMP0
    lda WR_CUR_Y
    lsr a
    lsr a
    sta TMP1
    ldx #0
    ldy #1
@loop:
    lda WR_OBJ_TABLE+5,x
    and #OBJF_HIDDEN
    bne @next
    lda TMP0
    cmp WR_OBJ_TABLE+1,x
    bcc @next
    lda WR_OBJ_TABLE+3,x
    cmp TMP0
    bcc @next
    lda TMP1
    cmp WR_OBJ_TABLE+2,x
    bcc @next
    lda WR_OBJ_TABLE+4,x
    cmp TMP1
    bcc @next
    sty WR_HOVER_IDX
    lda #HOVER_OVER_OBJECT
    sta WR_HOVER
    rts
@next:
    txa
    clc
    adc #OBJ_ENTRY_SIZE
    tax
    iny
    dec TMP2
    bne @loop
@done:
    rts

.segment "B0_SAVE"

; $9659: the game's own save. Copies the game state ($6100-$64FF) into the
; save block of work RAM twice (primary and mirror, so a save cut short by a
; power loss leaves one intact copy), keeping the save before it, then marks
; the block valid. WR_BUSY is set while the block is being written.
save_game:
    lda #1
    sta WR_BUSY
    lda #<SAVE_PRIMARY
    sta PTR2
    lda #>SAVE_PRIMARY
    sta PTR2+1
    lda #<SAVE_PREVIOUS
    sta PTR
    lda #>SAVE_PREVIOUS
    sta PTR+1
    jsr copy_kb
    lda #<STATE_START
    sta PTR2
    lda #>STATE_START
    sta PTR2+1
    lda #<SAVE_PRIMARY
    sta PTR
    lda #>SAVE_PRIMARY
    sta PTR+1
    jsr copy_kb
    lda #<STATE_START
    sta PTR2
    lda #>STATE_START
    sta PTR2+1
    lda #<SAVE_MIRROR
    sta PTR
    lda #>SAVE_MIRROR
    sta PTR+1
    jsr copy_kb
    lda #<SAVE_PRIMARY
    sta PTR2
    lda #>SAVE_PRIMARY
    sta PTR2+1
    jsr block_sum
    sta SAVE_CHECK
    lda #SAVE_MAGIC_VALUE
    sta SAVE_MAGIC
    lda #0
    sta WR_BUSY
    lda #SFX_SAVE
    jsr sfx_start
    lda #<msg_saved
    ldx #>msg_saved
    jmp say

.segment "B0_CODE2"

; --- Actions and scripts --------------------------------------------------------
; A = object id. Runs the current verb on it (the object's default verb when
; none is chosen); the verb is used up.
act_on:
    sta ACT_OBJ
    tax
    lda WR_VERB
    cmp #VERB_NONE
    bne :+
    lda obj_verb,x
:   sta ACT_VERB
    lda #VERB_NONE
    sta WR_VERB
    lda #0
    sta WR_VERB_HL_TIME
    lda #1
    sta WR_SENT_DIRTY
    lda obj_verbs_lo,x
    sta PTR
    lda obj_verbs_hi,x
    sta PTR+1
    ldy #0
@find:
    lda (PTR),y
    beq @generic
    cmp ACT_VERB
    beq @found
    iny
    iny
    iny
    bne @find
@found:
    iny
    lda (PTR),y
    sta SCRIPT
    iny
    lda (PTR),y
    sta SCRIPT+1
    jmp run_script
@generic:
    ldx ACT_VERB
    lda generic_lo,x
    pha
    lda generic_hi,x
    tax
    pla
    jmp say

; A = byte at SCRIPT, SCRIPT advances; flags follow A.
script_fetch:
    ldy #0
    lda (SCRIPT),y
    inc SCRIPT
    bne :+
    inc SCRIPT+1
:   ora #0
    rts

; Fetches a script address into SCRIPT (a jump).
script_jump:
    jsr script_fetch
    pha
    jsr script_fetch
    sta SCRIPT+1
    pla
    sta SCRIPT
    rts

; Skips a script address (a jump not taken).
script_skip:
    jsr script_fetch
    jmp script_fetch

run_script:
    jsr script_fetch
    bne :+
    rts
:   cmp #S_SAY
    bne :+
    jsr script_fetch
    pha
    jsr script_fetch
    tax
    pla
    jsr say
    jmp run_script
:   cmp #S_GIVE
    bne :+
    jsr script_fetch
    jsr inv_add
    jmp run_script
:   cmp #S_HIDE
    bne :+
    jsr script_fetch
    jsr obj_hide
    jmp run_script
:   cmp #S_GOROOM
    bne :+
    jsr script_fetch
    jsr enter_room
    jmp run_script
:   cmp #S_IFHAVE
    bne :++
    jsr script_fetch
    jsr have_item
    bcc :+
    jsr script_jump
    jmp run_script
:   jsr script_skip
    jmp run_script
:   cmp #S_SETFLAG
    bne :+
    jsr script_fetch
    tax
    lda #1
    sta WR_GAME_FLAGS,x
    jmp run_script
:   cmp #S_IFFLAG
    bne :++
    jsr script_fetch
    tax
    lda WR_GAME_FLAGS,x
    beq :+
    jsr script_jump
    jmp run_script
:   jsr script_skip
    jmp run_script
:   cmp #S_SFX
    bne :+
    jsr script_fetch
    jsr sfx_start
    jmp run_script
:   cmp #S_CUTSCENE
    bne :+
    jsr sfx_stop
    jsr far_cutscene
    jmp run_script
:   cmp #S_JUMP
    bne :+
    jsr script_jump
    jmp run_script
:   cmp #S_DROP
    bne :+
    jsr script_fetch
    jsr inv_remove
    jmp run_script
:   rts                     ; unknown operation: stop

; A/X = message (low/high). Shows it on the sentence line for a while; the
; game counts as busy until it goes.
say:
    sta MSG_PTR
    stx MSG_PTR+1
    lda #MESSAGE_FRAMES
    sta WR_MSG_TIME
    lda #1
    sta WR_SENT_DIRTY
    rts

; A = item id. Puts it in the first free inventory slot (once).
inv_add:
    sta TMP0
    jsr have_item
    bcs @done
    ldx #0
:   lda WR_INV_COUNT,x
    beq @put
    inx
    cpx #INV_SLOTS
    bne :-
@done:
    rts
@put:
    lda #1
    sta WR_INV_COUNT,x
    lda TMP0
    sta WR_INV_ID,x
    lda DIRTY
    ora #DIRTY_INVENTORY
    sta DIRTY
    rts

; A = item id. Empties its slot; the slots after it keep their places, so
; the others' lines only close up on screen.
inv_remove:
    jsr have_item
    bcc @done
    lda #0
    sta WR_INV_COUNT,x
    sta WR_INV_ID,x
    lda DIRTY
    ora #DIRTY_INVENTORY
    sta DIRTY
@done:
    rts

; A = item id; C set when it is held. Keeps A; X = its slot when held.
have_item:
    ldx #0
@loop:
    ldy WR_INV_COUNT,x
    beq @next
    cmp WR_INV_ID,x
    beq @yes
@next:
    inx
    cpx #INV_SLOTS
    bne @loop
    clc
    rts
@yes:
    sec
    rts

; A = object id. Hides it for good, in its room's table too, and queues its
; erase picture when it is in this room.
obj_hide:
    sta CUR_OBJ
    tax
    lda WR_OBJ_FLAGS,x
    ora #OBJF_HIDDEN
    sta WR_OBJ_FLAGS,x
    ldy WR_OBJ_COUNT
    beq @erase
    ldx #0
:   lda WR_OBJ_TABLE,x
    cmp CUR_OBJ
    bne @next
    lda WR_OBJ_TABLE+5,x
    ora #OBJF_HIDDEN
    sta WR_OBJ_TABLE+5,x
@next:
    txa
    clc
    adc #OBJ_ENTRY_SIZE
    tax
    dey
    bne :-
@erase:
    ldx CUR_OBJ
    lda obj_room,x
    cmp WR_ROOM
    bne @done
    lda obj_erase_lo,x
    sta PTR
    lda obj_erase_hi,x
    sta PTR+1
    ora PTR
    beq @done
    jsr q_picture
@done:
    rts

.segment "B0_PAD"
pad_read_bank0:             ; $9EAB
    PAD_READ 1

.segment "B0_CODE3"

; --- Screen updates during play -------------------------------------------------
; At most one of the sentence line and the inventory per frame, so the VRAM
; queue always fits in the vertical blank.
refresh_screen:
    lda WR_INV_TOP          ; the list was scrolled: redraw it
    cmp INV_SHOWN
    beq :+
    sta INV_SHOWN
    lda DIRTY
    ora #DIRTY_INVENTORY
    sta DIRTY
:   lda WR_SENT_DIRTY
    beq :+
    lda #0
    sta WR_SENT_DIRTY
    lda DIRTY
    ora #DIRTY_SENTENCE
    sta DIRTY
:   jsr hover_object        ; what the sentence line should show
    sta TMP1
    lda WR_VERB
    sta TMP0
    lda WR_MSG_TIME
    beq :+
    lda #SHOW_MESSAGE
    sta TMP0
    lda #0
    sta TMP1
:   lda TMP0
    cmp SHOWN_VERB
    bne @sentence
    lda TMP1
    cmp SHOWN_OBJ
    bne @sentence
    lda DIRTY
    and #DIRTY_SENTENCE
    bne @sentence
    lda DIRTY
    and #DIRTY_INVENTORY
    bne @inventory
    rts
@sentence:
    lda TMP0
    sta SHOWN_VERB
    lda TMP1
    sta SHOWN_OBJ
    lda DIRTY
    and #<~DIRTY_SENTENCE
    sta DIRTY
    jsr compose_sentence
    lda #2
    sta TMP0
    lda #SENTENCE_ROW
    sta TMP1
    lda #ROOM_COLUMNS
    jsr q_buf
    jmp q_verb_marks
@inventory:
    lda DIRTY
    and #<~DIRTY_INVENTORY
    sta DIRTY
    ldx #0
:   stx LINE
    jsr compose_inventory_line
    lda #INV_WIDTH
    jsr q_buf
    ldx LINE
    inx
    cpx #5
    bne :-
    rts

; TEXT_BUF = the message, or the verb and the object under the cursor.
compose_sentence:
    jsr buf_clear
    lda SHOWN_VERB
    cmp #SHOW_MESSAGE
    bne @verb
    lda MSG_PTR
    sta PTR
    lda MSG_PTR+1
    sta PTR+1
    jmp buf_puts
@verb:
    cmp #VERB_NONE
    beq @object
    cmp #VERB_LAST + 1
    bcs @object
    tax
    lda verb_name_lo,x
    sta PTR
    lda verb_name_hi,x
    sta PTR+1
    jsr buf_puts
    lda #' '
    jsr buf_putc
@object:
    ldx SHOWN_OBJ
    beq @done
    lda obj_name_lo,x
    sta PTR
    lda obj_name_hi,x
    sta PTR+1
    jmp buf_puts
@done:
    rts

; The marks beside the verbs: '>' at the current verb, '*' while a clicked
; verb is highlighted.
q_verb_marks:
    ldx #0
@loop:
    stx CUR_OBJ
    lda #' '
    ldy verb_cells,x
    cpy WR_VERB
    bne @put
    lda #'>'
    ldy WR_VERB_HL_TIME
    beq @put
    inx
    cpx WR_VERB_HL_CELL
    bne @put
    lda #'*'
@put:
    sta TEXT_BUF
    ldx CUR_OBJ
    lda #2
    cpx #5
    bcc :+
    lda #9
:   sta TMP0
    txa
    cmp #5
    bcc :+
    sbc #5
:   clc
    adc #PANEL_ROW
    sta TMP1
    lda #1
    jsr q_buf
    ldx CUR_OBJ
    inx
    cpx #10
    bne @loop
    rts

; TEXT_BUF = inventory line X (0..4); TMP0/TMP1 = its screen position.
compose_inventory_line:
    txa
    pha
    jsr buf_clear
    pla
    pha
    clc
    adc WR_INV_TOP
    jsr nth_item
    beq :+
    clc
    adc #ITEM_OBJ_BASE
    tax
    lda obj_name_lo,x
    sta PTR
    lda obj_name_hi,x
    sta PTR+1
    jsr buf_puts
:   pla
    clc
    adc #PANEL_ROW
    sta TMP1
    lda #INV_COL
    sta TMP0
    rts
