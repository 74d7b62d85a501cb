; Bank 0 data: the rooms, their objects with verb lists and scripts, and the
; texts. The three releases differ here only in the fixed-length text of the
; cask, so no code moves between them.

.include "defs.inc"
.include "script.inc"

.export room_picture_lo, room_picture_hi, room_name_lo, room_name_hi, room_song
.export panel_picture, verb_cells, verb_name_lo, verb_name_hi
.export generic_lo, generic_hi, msg_saved
.export obj_room, obj_left, obj_top, obj_right, obj_bottom, obj_verb
.export obj_name_lo, obj_name_hi, obj_verbs_lo, obj_verbs_hi
.export obj_draw_lo, obj_draw_hi, obj_erase_lo, obj_erase_hi

; A text for the sentence line (at most 28 characters), kept in B0_TEXT.
.macro TEXT label, string
    .assert .strlen(string) <= 28, error, "text longer than the sentence line"
    .pushseg
    .segment "B0_TEXT"
label:
    .byte string, 0
    .popseg
.endmacro

; SAY with the message written in place.
.macro SAYS string
    .local text
    TEXT text, string
    SAY text
.endmacro

; An object: id, room, box (left and right column, top and bottom 4-pixel
; row, all inclusive), default verb, name, verb list, picture drawn with the
; room while the object is visible (or 0), picture that erases it (or 0).
.macro OBJECT id, room, left, top, right, bottom, verb, name, verbs, draw, erase
    .ident(.sprintf("OBJ_%d_ROOM", id)) = room
    .ident(.sprintf("OBJ_%d_LEFT", id)) = left
    .ident(.sprintf("OBJ_%d_TOP", id)) = top
    .ident(.sprintf("OBJ_%d_RIGHT", id)) = right
    .ident(.sprintf("OBJ_%d_BOTTOM", id)) = bottom
    .ident(.sprintf("OBJ_%d_VERB", id)) = verb
    .ident(.sprintf("OBJ_%d_NAME", id)) = name
    .ident(.sprintf("OBJ_%d_VERBS", id)) = verbs
    .ident(.sprintf("OBJ_%d_DRAW", id)) = draw
    .ident(.sprintf("OBJ_%d_ERASE", id)) = erase
.endmacro

; One byte per object id of the given field (0 for unused ids).
.macro OBJECT_TABLE field, part
    .repeat NUM_OBJECTS, i
        .if .defined(.ident(.sprintf("OBJ_%d_%s", i, field)))
            .if part = 0
                .byte .ident(.sprintf("OBJ_%d_%s", i, field))
            .elseif part = 1
                .byte <.ident(.sprintf("OBJ_%d_%s", i, field))
            .else
                .byte >.ident(.sprintf("OBJ_%d_%s", i, field))
            .endif
        .else
            .byte 0
        .endif
    .endrepeat
.endmacro

.segment "B0_DATA"

; --- Rooms -----------------------------------------------------------------------
.define ROOM_PICTURES 0, pic_cloister, pic_library, pic_tower, pic_crypt, pic_garden
.define ROOM_NAMES 0, name_cloister, name_library, name_tower, name_crypt, name_garden
room_picture_lo: .lobytes ROOM_PICTURES
room_picture_hi: .hibytes ROOM_PICTURES
room_name_lo:    .lobytes ROOM_NAMES
room_name_hi:    .hibytes ROOM_NAMES
room_song:       .byte SONG_ABBEY, SONG_ABBEY, SONG_ABBEY, SONG_ABBEY, SONG_ABBEY, SONG_ABBEY

TEXT name_cloister, "THE CLOISTER"
TEXT name_library,  "THE SCRIPTORIUM"
TEXT name_tower,    "THE BELL TOWER"
TEXT name_crypt,    "THE CRYPT"
TEXT name_garden,   "THE HERB GARDEN"

pic_cloister:
    .byte PIC_FILL, T_STAR, 5, 5, 1, 1
    .byte PIC_FILL, T_STAR, 11, 4, 1, 1
    .byte PIC_FILL, T_STAR, 16, 6, 1, 1
    .byte PIC_FILL, T_STAR, 27, 5, 1, 1
    .byte PIC_FILL, T_MOON, 20, 5, 1, 1
    .byte PIC_FILL, T_BEAM, 2, 8, 20, 1
    .byte PIC_FILL, T_STONE, 2, 9, 20, 1
    .byte PIC_FILL, T_DARK, 2, 11, 20, 5
    .byte PIC_RUN, 2, 10, 20
    .repeat 6
    .byte T_PILLAR, T_ARCH_L, T_ARCH_R
    .endrepeat
    .byte T_PILLAR, T_STONE
    .repeat 7, i
    .byte PIC_FILL, T_PILLAR, 2 + 3 * i, 11, 1, 5
    .endrepeat
    .byte PIC_FILL, T_STONE, 22, 8, 8, 8
    .byte PIC_RUN, 24, 11, 2, T_DOOR_TL, T_DOOR_TR
    .byte PIC_FILL, T_DOOR, 24, 12, 2, 4
    .byte PIC_FILL, T_GRASS, 2, 16, 28, 4
    .byte PIC_FILL, T_WELL_RIM, 12, 15, 4, 1
    .byte PIC_FILL, T_WELL, 12, 16, 4, 2
    .byte PIC_END

pic_library:
    .byte PIC_FILL, T_STONE, 2, 4, 28, 13
    .byte PIC_FILL, T_FLOOR, 2, 17, 28, 3
    .byte PIC_FILL, T_WINDOW, 6, 6, 2, 4
    .byte PIC_FILL, T_SHELF, 18, 8, 4, 2
    .byte PIC_RUN, 2, 11, 2, T_DOOR_TL, T_DOOR_TR
    .byte PIC_FILL, T_DOOR, 2, 12, 2, 5
    .byte PIC_FILL, T_DESK, 9, 14, 8, 1
    .byte PIC_FILL, T_DESK_LEG, 9, 15, 1, 2
    .byte PIC_FILL, T_DESK_LEG, 16, 15, 1, 2
    .byte PIC_FILL, T_BOOK, 11, 13, 1, 1
    .byte PIC_FILL, T_CASK_TOP, 19, 14, 2, 1
    .byte PIC_FILL, T_CASK, 19, 15, 2, 2
    .byte PIC_RUN, 24, 10, 2, T_DOOR_TL, T_DOOR_TR
    .byte PIC_FILL, T_DOOR, 24, 11, 2, 6
    .byte PIC_END

pic_tower:
    .byte PIC_FILL, T_STONE, 2, 4, 28, 13
    .byte PIC_FILL, T_FLOOR, 2, 17, 28, 3
    .byte PIC_FILL, T_BEAM, 2, 6, 28, 1
    .byte PIC_RUN, 13, 7, 2, T_BELL_TL, T_BELL_TR
    .byte PIC_RUN, 13, 8, 2, T_BELL_BL, T_BELL_BR
    .byte PIC_FILL, T_ROPE, 13, 9, 1, 8
    .byte PIC_FILL, T_WINDOW, 4, 9, 2, 4
    .byte PIC_FILL, T_STAIRS, 22, 15, 5, 5
    .byte PIC_END

; Under the cloister's well: a ladder, the bell ringer's tomb, his bones and
; a passage out to the garden.
pic_crypt:
    .byte PIC_FILL, T_STONE, 2, 4, 28, 13
    .byte PIC_FILL, T_FLOOR, 2, 17, 28, 3
    .byte PIC_FILL, T_ROPE, 4, 4, 1, 13
    .byte PIC_FILL, T_DESK, 12, 13, 6, 1
    .byte PIC_FILL, T_CASK, 12, 14, 6, 2
    .byte PIC_FILL, T_BOOK, 20, 16, 2, 1
    .byte PIC_RUN, 25, 11, 2, T_DOOR_TL, T_DOOR_TR
    .byte PIC_FILL, T_DARK, 25, 12, 2, 5
    .byte PIC_END

; The walled garden behind the abbey, at dusk.
pic_garden:
    .byte PIC_FILL, T_STAR, 6, 5, 1, 1
    .byte PIC_FILL, T_STAR, 17, 4, 1, 1
    .byte PIC_FILL, T_STAR, 25, 6, 1, 1
    .byte PIC_FILL, T_MOON, 9, 6, 1, 1
    .byte PIC_FILL, T_HILL, 2, 10, 28, 1
    .byte PIC_FILL, T_GRASS, 2, 11, 28, 9
    .byte PIC_FILL, T_STAIRS, 3, 15, 3, 3
    .byte PIC_FILL, T_PILLAR, 14, 12, 2, 4
    .byte PIC_FILL, T_CASK_TOP, 22, 13, 2, 1
    .byte PIC_FILL, T_CASK, 22, 14, 2, 2
    .byte PIC_END

pic_lantern:   .byte PIC_FILL, T_LANTERN, 6, 17, 1, 1, PIC_END
erase_lantern: .byte PIC_FILL, T_GRASS, 6, 17, 1, 1, PIC_END
pic_candle:    .byte PIC_FILL, T_CANDLE, 15, 13, 1, 1, PIC_END
erase_candle:  .byte PIC_FILL, T_STONE, 15, 13, 1, 1, PIC_END

; The lower panel: a rule, the verbs in two columns (their marks go in
; columns 2 and 9), the inventory from column 17.
panel_picture:
    .byte PIC_FILL, '-', 2, 20, 28, 1
    .byte PIC_TEXT, 3, 23, "LOOK", 0
    .byte PIC_TEXT, 3, 24, "TAKE", 0
    .byte PIC_TEXT, 3, 25, "USE", 0
    .byte PIC_TEXT, 3, 26, "OPEN", 0
    .byte PIC_TEXT, 3, 27, "CLOSE", 0
    .byte PIC_TEXT, 10, 23, "TALK", 0
    .byte PIC_TEXT, 10, 24, "PUSH", 0
    .byte PIC_TEXT, 10, 25, "PULL", 0
    .byte PIC_TEXT, 10, 26, "GIVE", 0
    .byte PIC_TEXT, 10, 27, "READ", 0
    .byte PIC_END

verb_cells:
    .byte VERB_LOOK, VERB_TAKE, VERB_USE, VERB_OPEN, VERB_CLOSE
    .byte VERB_TALK, VERB_PUSH, VERB_PULL, VERB_GIVE, VERB_READ

; --- Verbs -----------------------------------------------------------------------
TEXT verb_nothing, ""
TEXT verb_look,   "LOOK AT"
TEXT verb_take,   "TAKE"
TEXT verb_use,    "USE"
TEXT verb_open,   "OPEN"
TEXT verb_close,  "CLOSE"
TEXT verb_talk,   "TALK TO"
TEXT verb_listen, "LISTEN TO"
TEXT verb_push,   "PUSH"
TEXT verb_pull,   "PULL"
TEXT verb_give,   "GIVE"
TEXT verb_read,   "READ"

.define VERB_NAMES verb_nothing, verb_look, verb_take, verb_use, verb_open, verb_close, verb_nothing, verb_talk, verb_nothing, verb_listen, verb_push, verb_pull, verb_give, verb_nothing, verb_read
verb_name_lo: .lobytes VERB_NAMES
verb_name_hi: .hibytes VERB_NAMES

TEXT gen_look,    "NOTHING SPECIAL ABOUT IT."
TEXT gen_take,    "I CAN'T TAKE THAT."
TEXT gen_use,     "THAT DOES NOTHING."
TEXT gen_open,    "IT DOESN'T OPEN."
TEXT gen_close,   "IT DOESN'T CLOSE."
TEXT gen_talk,    "THERE IS NO REPLY."
TEXT gen_listen,  "I HEAR ONLY THE WIND."
TEXT gen_move,    "IT WON'T MOVE."
TEXT gen_give,    "THERE IS NO ONE HERE."
TEXT gen_read,    "THERE IS NOTHING TO READ."

.define GENERIC gen_use, gen_look, gen_take, gen_use, gen_open, gen_close, gen_use, gen_talk, gen_use, gen_listen, gen_move, gen_move, gen_give, gen_use, gen_read
generic_lo: .lobytes GENERIC
generic_hi: .hibytes GENERIC

TEXT msg_saved, "GAME SAVED."

; --- Objects -----------------------------------------------------------------------
TEXT nm_door,       "DOOR"
TEXT nm_well,       "WELL"
TEXT nm_lantern,    "LANTERN"
TEXT nm_moon,       "MOON"
TEXT nm_book,       "BOOK"
TEXT nm_candle,     "CANDLE"
TEXT nm_cask,       "CASK"
TEXT nm_tower_door, "TOWER DOOR"
TEXT nm_window,     "WINDOW"
TEXT nm_shelf,      "SHELF"
TEXT nm_bell,       "BELL"
TEXT nm_rope,       "BELL ROPE"
TEXT nm_stairs,     "STAIRS"
TEXT nm_key,        "IRON KEY"
TEXT nm_quill,      "QUILL"
TEXT nm_ink,        "INK POT"
TEXT nm_scroll,     "SCROLL"
TEXT nm_seal,       "SEAL"
TEXT nm_ladder,     "LADDER"
TEXT nm_tomb,       "TOMB"
TEXT nm_bones,      "BONES"
TEXT nm_passage,    "PASSAGE"
TEXT nm_steps,      "STEPS"
TEXT nm_gardener,   "OLD GARDENER"
TEXT nm_hive,       "BEEHIVE"
TEXT nm_inked,      "INKED QUILL"
TEXT nm_letter,     "LETTER"
TEXT nm_sealed,     "SEALED LETTER"
TEXT nm_crowbar,    "CROWBAR"
TEXT nm_clapper,    "CLAPPER"
TEXT nm_honey,      "HONEYCOMB"

;      id  room           box              default verb  name           verbs             draw         erase
OBJECT  1, ROOM_CLOISTER, 24, 22, 25, 31,  VERB_OPEN,    nm_door,       v_cloister_door,  0,           0
OBJECT  2, ROOM_CLOISTER, 12, 30, 15, 35,  VERB_LOOK,    nm_well,       v_well,           0,           0
OBJECT  3, ROOM_CLOISTER,  6, 34,  6, 35,  VERB_TAKE,    nm_lantern,    v_lantern,        pic_lantern, erase_lantern
OBJECT  4, ROOM_CLOISTER, 20, 10, 20, 11,  VERB_LOOK,    nm_moon,       v_moon,           0,           0
OBJECT  5, ROOM_LIBRARY,   2, 22,  3, 33,  VERB_OPEN,    nm_door,       v_library_door,   0,           0
OBJECT  6, ROOM_LIBRARY,  11, 26, 11, 27,  VERB_READ,    nm_book,       v_book,           0,           0
OBJECT  7, ROOM_LIBRARY,  15, 26, 15, 27,  VERB_TAKE,    nm_candle,     v_candle,         pic_candle,  erase_candle
OBJECT  8, ROOM_LIBRARY,  19, 28, 20, 33,  VERB_LOOK,    nm_cask,       v_cask,           0,           0
OBJECT  9, ROOM_LIBRARY,  24, 20, 25, 33,  VERB_OPEN,    nm_tower_door, v_tower_door,     0,           0
OBJECT 10, ROOM_LIBRARY,   6, 12,  7, 19,  VERB_LOOK,    nm_window,     v_library_window, 0,           0
OBJECT 11, ROOM_TOWER,    13, 14, 14, 17,  VERB_LOOK,    nm_bell,       v_bell,           0,           0
OBJECT 12, ROOM_TOWER,    13, 18, 13, 33,  VERB_PULL,    nm_rope,       v_rope,           0,           0
OBJECT 13, ROOM_TOWER,     4, 18,  5, 25,  VERB_LOOK,    nm_window,     v_tower_window,   0,           0
OBJECT 14, ROOM_TOWER,    22, 30, 26, 39,  VERB_USE,     nm_stairs,     v_stairs,         0,           0
OBJECT 15, ROOM_LIBRARY,  18, 16, 21, 19,  VERB_LOOK,    nm_shelf,      v_shelf,          0,           0
OBJECT 16, ROOM_CRYPT,     4,  8,  4, 33,  VERB_USE,     nm_ladder,     v_ladder,         0,           0
OBJECT 17, ROOM_CRYPT,    12, 26, 17, 31,  VERB_LOOK,    nm_tomb,       v_tomb,           0,           0
OBJECT 18, ROOM_CRYPT,    20, 32, 21, 33,  VERB_LOOK,    nm_bones,      v_bones,          0,           0
OBJECT 19, ROOM_CRYPT,    25, 22, 26, 33,  VERB_USE,     nm_passage,    v_passage,        0,           0
OBJECT 20, ROOM_GARDEN,    3, 30,  5, 35,  VERB_USE,     nm_steps,      v_steps,          0,           0
OBJECT 21, ROOM_GARDEN,   14, 24, 15, 31,  VERB_TALK,    nm_gardener,   v_gardener,       0,           0
OBJECT 22, ROOM_GARDEN,   22, 26, 23, 31,  VERB_LOOK,    nm_hive,       v_hive,           0,           0
; Inventory items: object ITEM_OBJ_BASE + item id.
OBJECT 33, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_lantern,    v_item_lantern,   0,           0
OBJECT 34, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_key,        v_item_key,       0,           0
OBJECT 35, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_candle,     v_item_candle,    0,           0
OBJECT 36, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_quill,      v_item_quill,     0,           0
OBJECT 37, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_ink,        v_item_ink,       0,           0
OBJECT 38, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_scroll,     v_item_scroll,    0,           0
OBJECT 39, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_seal,       v_item_seal,      0,           0
OBJECT 40, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_inked,      v_item_inked,     0,           0
OBJECT 41, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_letter,     v_item_letter,    0,           0
OBJECT 42, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_sealed,     v_item_sealed,    0,           0
OBJECT 43, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_crowbar,    v_item_crowbar,   0,           0
OBJECT 44, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_clapper,    v_item_clapper,   0,           0
OBJECT 45, ROOM_NONE,      0,  0,  0,  0,  VERB_LOOK,    nm_honey,      v_item_honey,     0,           0

obj_room:     OBJECT_TABLE "ROOM", 0
obj_left:     OBJECT_TABLE "LEFT", 0
obj_top:      OBJECT_TABLE "TOP", 0
obj_right:    OBJECT_TABLE "RIGHT", 0
obj_bottom:   OBJECT_TABLE "BOTTOM", 0
obj_verb:     OBJECT_TABLE "VERB", 0
obj_name_lo:  OBJECT_TABLE "NAME", 1
obj_name_hi:  OBJECT_TABLE "NAME", 2
obj_verbs_lo: OBJECT_TABLE "VERBS", 1
obj_verbs_hi: OBJECT_TABLE "VERBS", 2
obj_draw_lo:  OBJECT_TABLE "DRAW", 1
obj_draw_hi:  OBJECT_TABLE "DRAW", 2
obj_erase_lo: OBJECT_TABLE "ERASE", 1
obj_erase_hi: OBJECT_TABLE "ERASE", 2

; --- Verb lists and scripts ----------------------------------------------------
v_cloister_door:
    ON VERB_OPEN, s_to_library
    ON VERB_USE, s_to_library
    ON VERB_LOOK, s_look_oak_door
    ON VERB_CLOSE, s_already_closed
    .byte 0
s_to_library:
    SFX SFX_DOOR
    GOROOM ROOM_LIBRARY
    END_SCRIPT
s_look_oak_door:
    SAYS "A HEAVY OAK DOOR."
    END_SCRIPT
s_already_closed:
    SETFLAG FLAG_TRIED_CLOSE
    SAYS "IT IS ALREADY CLOSED."
    END_SCRIPT

v_well:
    ON VERB_LOOK, s_look_well
    ON VERB_LISTEN, s_listen_well
    ON VERB_USE, s_use_well
    .byte 0
s_look_well:
    SETFLAG FLAG_SAW_WELL
    SAYS "THE WELL IS DEEP AND DARK."
    END_SCRIPT
s_listen_well:
    SAYS "AN ECHO ANSWERS FROM BELOW."
    END_SCRIPT
s_use_well:
    IFHAVE ITEM_LANTERN, s_down_well
    SAYS "IT IS TOO DARK DOWN THERE."
    END_SCRIPT
s_down_well:
    SFX SFX_DOOR
    GOROOM ROOM_CRYPT
    END_SCRIPT

v_lantern:
    ON VERB_TAKE, s_take_lantern
    ON VERB_LOOK, s_look_lantern
    .byte 0
s_take_lantern:
    GIVE ITEM_LANTERN
    HIDE 3
    SFX SFX_PICKUP
    SAYS "I TAKE THE LANTERN."
    END_SCRIPT
s_look_lantern:
    SAYS "AN OLD LANTERN, STILL LIT."
    END_SCRIPT

v_moon:
    ON VERB_LOOK, s_look_moon
    .byte 0
s_look_moon:
    SETFLAG FLAG_SAW_MOON
    SAYS "THE MOON IS RISING."
    END_SCRIPT

v_library_door:
    ON VERB_OPEN, s_to_cloister
    ON VERB_USE, s_to_cloister
    ON VERB_LOOK, s_look_library_door
    .byte 0
s_to_cloister:
    SFX SFX_DOOR
    GOROOM ROOM_CLOISTER
    END_SCRIPT
s_look_library_door:
    SAYS "THE WAY BACK TO THE CLOISTER"
    END_SCRIPT

v_book:
    ON VERB_READ, s_read_book
    ON VERB_OPEN, s_open_book
    ON VERB_LOOK, s_look_book
    ON VERB_TAKE, s_take_book
    .byte 0
s_read_book:
    SETFLAG FLAG_READ_BOOK
    SAYS "PRAYERS FOR THE EVENING BELL"
    END_SCRIPT
s_open_book:
    IFFLAG FLAG_BOOK_OPENED, s_book_empty
    SETFLAG FLAG_BOOK_OPENED
    GIVE ITEM_KEY
    SFX SFX_PICKUP
    SAYS "A KEY FALLS FROM THE PAGES!"
    END_SCRIPT
s_book_empty:
    SAYS "ONLY PAGES, NOTHING MORE."
    END_SCRIPT
s_look_book:
    SAYS "A HEAVY BOOK OF HOURS."
    END_SCRIPT
s_take_book:
    SAYS "IT BELONGS ON THE DESK."
    END_SCRIPT

v_candle:
    ON VERB_TAKE, s_take_candle
    ON VERB_LOOK, s_look_candle
    .byte 0
s_take_candle:
    GIVE ITEM_CANDLE
    HIDE 7
    SFX SFX_PICKUP
    SAYS "I TAKE THE CANDLE."
    END_SCRIPT
s_look_candle:
    SAYS "A TALL BEESWAX CANDLE."
    END_SCRIPT

v_cask:
    ON VERB_LOOK, s_look_cask
    ON VERB_TAKE, s_take_cask
    ON VERB_OPEN, s_open_cask
    .byte 0
s_look_cask:
    SETFLAG FLAG_SAW_CASK
    SAY cask_text
    END_SCRIPT
s_take_cask:
    SETFLAG FLAG_LIFTED_CASK
    SAYS "IT IS FAR TOO HEAVY."
    END_SCRIPT
s_open_cask:
    SETFLAG FLAG_TRIED_TAP
    SAYS "THE TAP IS STUCK FAST."
    END_SCRIPT

v_tower_door:
    ON VERB_OPEN, s_tower_door
    ON VERB_USE, s_tower_door
    ON VERB_LOOK, s_look_tower_door
    .byte 0
s_tower_door:
    IFFLAG FLAG_TOWER_UNLOCKED, s_tower_unlocked
    IFHAVE ITEM_KEY, s_tower_unlock
    SFX SFX_LOCKED
    SAYS "IT IS LOCKED."
    END_SCRIPT
s_tower_unlock:
    SETFLAG FLAG_TOWER_UNLOCKED
    SFX SFX_DOOR
    SAYS "THE KEY TURNS IN THE LOCK."
    END_SCRIPT
s_tower_unlocked:
    IFHAVE ITEM_LANTERN, s_tower_climb
    SAYS "IT IS TOO DARK UP THERE."
    END_SCRIPT
s_tower_climb:
    SFX SFX_DOOR
    GOROOM ROOM_TOWER
    END_SCRIPT
s_look_tower_door:
    SAYS "THE DOOR TO THE BELL TOWER."
    END_SCRIPT

v_library_window:
    ON VERB_LOOK, s_look_library_window
    .byte 0
s_look_library_window:
    SETFLAG FLAG_SAW_RED_SKY
    SAYS "THE SKY GLOWS RED AT DUSK."
    END_SCRIPT

v_shelf:
    ON VERB_LOOK, s_look_shelf
    ON VERB_READ, s_read_shelf
    ON VERB_TAKE, s_take_shelf
    .byte 0
s_look_shelf:
    SAYS "ROWS OF DUSTY SCROLLS."
    END_SCRIPT
s_read_shelf:
    SETFLAG FLAG_READ_SHELF
    SAYS "THE INK HAS FADED AWAY."
    END_SCRIPT
s_take_shelf:
    IFFLAG FLAG_SHELF_TAKEN, s_shelf_empty
    SETFLAG FLAG_SHELF_TAKEN
    GIVE ITEM_QUILL
    GIVE ITEM_INK
    GIVE ITEM_SCROLL
    GIVE ITEM_SEAL
    SFX SFX_PICKUP
    SAYS "I TAKE WHAT A SCRIBE NEEDS."
    END_SCRIPT
s_shelf_empty:
    SAYS "THE REST WOULD CRUMBLE."
    END_SCRIPT

v_bell:
    ON VERB_LOOK, s_look_bell
    ON VERB_PUSH, s_push_bell
    ON VERB_LISTEN, s_listen_bell
    ON VERB_USE, s_use_bell
    .byte 0
s_look_bell:
    SETFLAG FLAG_SAW_BELL
    IFFLAG FLAG_CLAPPER_HUNG, s_bell_mended
    SAYS "A BRONZE BELL, NO CLAPPER."
    END_SCRIPT
s_bell_mended:
    SAYS "A GREAT BRONZE BELL."
    END_SCRIPT
s_use_bell:
    IFFLAG FLAG_CLAPPER_HUNG, s_bell_ready
    IFHAVE ITEM_CLAPPER, s_hang_clapper
    SAYS "IT HAS NO CLAPPER TO RING."
    END_SCRIPT
s_hang_clapper:
    DROP ITEM_CLAPPER
    SETFLAG FLAG_CLAPPER_HUNG
    SFX SFX_DOOR
    SAYS "I HANG THE CLAPPER INSIDE."
    END_SCRIPT
s_bell_ready:
    SAYS "IT IS READY TO RING."
    END_SCRIPT
s_push_bell:
    SETFLAG FLAG_PUSHED_BELL
    SAYS "IT IS FAR TOO HEAVY."
    END_SCRIPT
s_listen_bell:
    SAYS "IT HUMS IN THE WIND."
    END_SCRIPT

v_rope:
    ON VERB_PULL, s_pull_rope
    ON VERB_LOOK, s_look_rope
    ON VERB_TAKE, s_take_rope
    .byte 0
s_pull_rope:
    IFFLAG FLAG_BELL_RUNG, s_rope_rung
    IFFLAG FLAG_CLAPPER_HUNG, s_ring_bell
    SETFLAG FLAG_BELL_SILENT
    SAYS "THE BELL SWINGS IN SILENCE."
    END_SCRIPT
s_ring_bell:
    SETFLAG FLAG_BELL_RUNG
    CUTSCENE
    GOROOM ROOM_TOWER
    SAYS "THE END. THANKS FOR PLAYING!"
    END_SCRIPT
s_rope_rung:
    SAYS "THE BELL HAS RUNG TONIGHT."
    END_SCRIPT
s_look_rope:
    SAYS "THE BELL ROPE HANGS LOW."
    END_SCRIPT
s_take_rope:
    SETFLAG FLAG_TUGGED_ROPE
    SAYS "IT IS TIED TO THE BELL."
    END_SCRIPT

v_tower_window:
    ON VERB_LOOK, s_look_tower_window
    .byte 0
s_look_tower_window:
    SETFLAG FLAG_SAW_VALLEY
    SAYS "THE VALLEY FADES INTO NIGHT."
    END_SCRIPT

v_stairs:
    ON VERB_USE, s_down_stairs
    ON VERB_OPEN, s_down_stairs
    ON VERB_LOOK, s_look_stairs
    .byte 0
s_down_stairs:
    SFX SFX_DOOR
    GOROOM ROOM_LIBRARY
    END_SCRIPT
s_look_stairs:
    SAYS "THE STAIRS LEAD DOWN."
    END_SCRIPT

v_item_lantern:
    ON VERB_LOOK, s_look_item_lantern
    ON VERB_USE, s_use_item_lantern
    .byte 0
s_look_item_lantern:
    SAYS "ITS FLAME IS WARM."
    END_SCRIPT
s_use_item_lantern:
    SAYS "IT LIGHTS MY WAY."
    END_SCRIPT

v_item_key:
    ON VERB_LOOK, s_look_item_key
    ON VERB_USE, s_use_item_key
    .byte 0
s_look_item_key:
    SAYS "AN OLD IRON KEY."
    END_SCRIPT
s_use_item_key:
    SAYS "IT MUST FIT A DOOR."
    END_SCRIPT

v_item_candle:
    ON VERB_LOOK, s_look_candle
    ON VERB_USE, s_use_item_candle
    .byte 0
s_use_item_candle:
    SAYS "THE LANTERN IS ENOUGH."
    END_SCRIPT
s_look_writing:
    SAYS "A SCRIBE'S TOOLS."
    END_SCRIPT

; Two items make a third: the quill and the ink pot an inked quill, the
; inked quill and the scroll a letter, the seal and the letter (over the
; candle's flame) a sealed letter. Using either half does it.
v_item_quill:
    ON VERB_LOOK, s_look_writing
    ON VERB_USE, s_use_quill
    .byte 0
s_use_quill:
    IFHAVE ITEM_INK, s_dip_quill
    SAYS "IT NEEDS INK."
    END_SCRIPT
v_item_ink:
    ON VERB_LOOK, s_look_writing
    ON VERB_USE, s_use_ink
    .byte 0
s_use_ink:
    IFHAVE ITEM_QUILL, s_dip_quill
    SAYS "IT NEEDS A QUILL."
    END_SCRIPT
s_dip_quill:
    DROP ITEM_QUILL
    DROP ITEM_INK
    GIVE ITEM_INKED_QUILL
    SAYS "I DIP THE QUILL IN THE INK."
    END_SCRIPT

v_item_inked:
    ON VERB_LOOK, s_look_inked
    ON VERB_USE, s_use_inked
    .byte 0
s_look_inked:
    SAYS "THE NIB IS WET WITH INK."
    END_SCRIPT
s_use_inked:
    IFHAVE ITEM_SCROLL, s_write_letter
    SAYS "I NEED SOMETHING TO WRITE ON"
    END_SCRIPT
v_item_scroll:
    ON VERB_LOOK, s_look_writing
    ON VERB_USE, s_use_scroll
    .byte 0
s_use_scroll:
    IFHAVE ITEM_INKED_QUILL, s_write_letter
    SAYS "I NEED SOMETHING TO WRITE."
    END_SCRIPT
s_write_letter:
    DROP ITEM_INKED_QUILL
    DROP ITEM_SCROLL
    GIVE ITEM_LETTER
    SAYS "I WRITE A LETTER ON IT."
    END_SCRIPT

v_item_seal:
    ON VERB_LOOK, s_look_writing
    ON VERB_USE, s_use_seal
    .byte 0
s_use_seal:
    IFHAVE ITEM_LETTER, s_seal_letter
    SAYS "THERE IS NOTHING TO SEAL."
    END_SCRIPT
v_item_letter:
    ON VERB_LOOK, s_look_letter
    ON VERB_USE, s_use_letter
    .byte 0
s_look_letter:
    SAYS "FOR THE GARDENER'S EYES."
    END_SCRIPT
s_use_letter:
    IFHAVE ITEM_SEAL, s_seal_letter
    SAYS "IT WANTS A SEAL."
    END_SCRIPT
s_seal_letter:
    IFHAVE ITEM_CANDLE, s_melt_wax
    SAYS "I NEED A FLAME FOR THE WAX."
    END_SCRIPT
s_melt_wax:
    DROP ITEM_SEAL
    DROP ITEM_LETTER
    GIVE ITEM_SEALED
    SFX SFX_PICKUP
    SAYS "I SEAL IT WITH WARM WAX."
    END_SCRIPT

v_item_sealed:
    ON VERB_LOOK, s_look_letter
    .byte 0
v_item_crowbar:
    ON VERB_LOOK, s_look_crowbar
    ON VERB_USE, s_use_crowbar
    .byte 0
s_look_crowbar:
    SAYS "A STOUT IRON BAR."
    END_SCRIPT
s_use_crowbar:
    SAYS "IT COULD PRY SOMETHING OPEN."
    END_SCRIPT
v_item_clapper:
    ON VERB_LOOK, s_look_clapper
    .byte 0
s_look_clapper:
    SAYS "THE BELL'S LOST TONGUE."
    END_SCRIPT
v_item_honey:
    ON VERB_LOOK, s_look_honey
    ON VERB_USE, s_eat_honey
    .byte 0
s_look_honey:
    SAYS "STICKY AND SWEET."
    END_SCRIPT
s_eat_honey:
    DROP ITEM_HONEY
    SETFLAG FLAG_ATE_HONEY
    SAYS "DELICIOUS!"
    END_SCRIPT

; --- The crypt and the garden ----------------------------------------------------
v_ladder:
    ON VERB_USE, s_up_ladder
    ON VERB_LOOK, s_look_ladder
    .byte 0
s_up_ladder:
    SFX SFX_DOOR
    GOROOM ROOM_CLOISTER
    END_SCRIPT
s_look_ladder:
    SAYS "IT LEADS UP TO THE WELL."
    END_SCRIPT

v_tomb:
    ON VERB_LOOK, s_look_tomb
    ON VERB_OPEN, s_open_tomb
    ON VERB_PUSH, s_open_tomb
    .byte 0
s_look_tomb:
    SETFLAG FLAG_SAW_TOMB
    SAYS "HERE LIES THE BELL RINGER."
    END_SCRIPT
s_open_tomb:
    IFFLAG FLAG_TOMB_OPENED, s_tomb_empty
    IFHAVE ITEM_CROWBAR, s_pry_tomb
    SFX SFX_LOCKED
    SAYS "THE LID IS TOO HEAVY."
    END_SCRIPT
s_pry_tomb:
    DROP ITEM_CROWBAR
    SETFLAG FLAG_TOMB_OPENED
    GIVE ITEM_CLAPPER
    SFX SFX_PICKUP
    SAYS "A CLAPPER LIES INSIDE!"
    END_SCRIPT
s_tomb_empty:
    SAYS "ONLY DUST REMAINS."
    END_SCRIPT

v_bones:
    ON VERB_LOOK, s_look_bones
    ON VERB_TAKE, s_take_bones
    .byte 0
s_look_bones:
    SETFLAG FLAG_SAW_BONES
    SAYS "SOMEONE FELL DOWN THE WELL."
    END_SCRIPT
s_take_bones:
    SAYS "LET THEM REST."
    END_SCRIPT

v_passage:
    ON VERB_USE, s_to_garden
    ON VERB_OPEN, s_to_garden
    ON VERB_LOOK, s_look_passage
    .byte 0
s_to_garden:
    SFX SFX_DOOR
    GOROOM ROOM_GARDEN
    END_SCRIPT
s_look_passage:
    SAYS "I SMELL HERBS AND NIGHT AIR."
    END_SCRIPT

v_steps:
    ON VERB_USE, s_to_crypt
    ON VERB_LOOK, s_look_steps
    .byte 0
s_to_crypt:
    SFX SFX_DOOR
    GOROOM ROOM_CRYPT
    END_SCRIPT
s_look_steps:
    SAYS "STEPS DOWN INTO THE CRYPT."
    END_SCRIPT

v_gardener:
    ON VERB_TALK, s_talk_gardener
    ON VERB_LOOK, s_look_gardener
    ON VERB_GIVE, s_give_gardener
    .byte 0
s_look_gardener:
    SETFLAG FLAG_SAW_GARDENER
    SAYS "AN OLD MONK TENDS THE HERBS."
    END_SCRIPT
s_talk_gardener:
    SETFLAG FLAG_TALKED
    IFFLAG FLAG_LETTER_GIVEN, s_gardener_thanks
    SAYS "BRING ME A SEALED LETTER."
    END_SCRIPT
s_gardener_thanks:
    SAYS "THE BELL AWAITS ITS TONGUE."
    END_SCRIPT
s_give_gardener:
    IFFLAG FLAG_LETTER_GIVEN, s_gardener_thanks
    IFHAVE ITEM_SEALED, s_give_letter
    SAYS "I HAVE NOTHING HE WANTS."
    END_SCRIPT
s_give_letter:
    DROP ITEM_SEALED
    SETFLAG FLAG_LETTER_GIVEN
    GIVE ITEM_CROWBAR
    SFX SFX_PICKUP
    SAYS "HE GIVES ME A CROWBAR."
    END_SCRIPT

v_hive:
    ON VERB_LOOK, s_look_hive
    ON VERB_TAKE, s_take_honey
    .byte 0
s_look_hive:
    SETFLAG FLAG_SAW_HIVE
    SAYS "BEES HUM IN THE DUSK."
    END_SCRIPT
s_take_honey:
    IFFLAG FLAG_HONEY_TAKEN, s_hive_angry
    SETFLAG FLAG_HONEY_TAKEN
    GIVE ITEM_HONEY
    SFX SFX_PICKUP
    SAYS "I TAKE SOME HONEYCOMB."
    END_SCRIPT
s_hive_angry:
    SAYS "THE BEES WOULD MIND."
    END_SCRIPT

; The one text that differs between the releases, in a field of fixed size.
.segment "B0_TEXT"
cask_text:
.if .defined(RELEASE_RETAIL)
    .byte "A CASK OF GRAPE JUICE."
.else
    .byte "A CASK OF ALTAR WINE."
.endif
    .res 29 - (* - cask_text), 0
