; Bank 15, fixed at $C000: power-on, the NMI, bank switching, the drawing
; helpers every bank uses, the save-block helpers and the title screen.

.include "defs.inc"
.include "pad.inc"

.export reset, nmi, wait_frame, set_bank, ppu_off, ppu_on, clear_screen
.export draw_picture, q_picture, q_buf, put_buf, buf_clear, buf_puts, buf_putc
.export hide_sprites, far_cutscene, copy_kb, block_sum, pad_read_fixed
.export load_palette_main
.import music_start, music_update, music_stop
.import play_start, cutscene_main
.import chr_bg

.segment "F_CODE"

; --- Power-on ------------------------------------------------------------------
reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx PPUCTRL             ; NMI off
    stx PPUMASK             ; rendering off
    stx $4010               ; no DMC interrupt
    lda #$40
    sta JOY2                ; no APU frame interrupt
    bit PPUSTATUS
:   bit PPUSTATUS           ; the PPU ignores writes until its first vblank
    bpl :-
    lda #0
:   sta $0000,x
    sta $0100,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta $0700,x
    inx
    bne :-
    jsr hide_sprites
:   bit PPUSTATUS
    bpl :-

    lda #$0E                ; vertical mirroring, PRG mode 3, 8 KiB CHR
    jsr mmc1_ctrl
    lda #0                  ; CHR bank 0; bit 4 clear keeps work RAM enabled
    jsr mmc1_chr0
    lda #0
    jsr mmc1_chr1

    lda #2                  ; the character set lives in bank 2
    jsr set_bank
    lda #<chr_bg
    sta PTR
    lda #>chr_bg
    sta PTR+1
    lda #0
    sta PPUADDR
    sta PPUADDR
    ldx #32                 ; 8 KiB
    ldy #0
:   lda (PTR),y
    sta PPUDATA
    iny
    bne :-
    inc PTR+1
    dex
    bne :-
    lda #0
    jsr set_bank

    lda #$0F                ; pulse 1, pulse 2, triangle, noise
    sta APUSTATUS
    lda #$08                ; sweep off (negate keeps low periods audible)
    sta $4001
    sta $4005
    lda #$30
    sta $4000
    sta $4004
    sta $400C
    lda #$80
    sta $4008

    ; Work RAM is battery-backed: keep the save data, clear the rest.
    lda #<$6000
    sta PTR
    lda #>$6000
    sta PTR+1
    lda #<(WR_SAVE - $6000)
    sta TMP0
    lda #>(WR_SAVE - $6000)
    sta TMP1
    jsr mem_clear
    lda #<(WR_SAVE + 3074)
    sta PTR
    lda #>(WR_SAVE + 3074)
    sta PTR+1
    lda #<($8000 - (WR_SAVE + 3074))
    sta TMP0
    lda #>($8000 - (WR_SAVE + 3074))
    sta TMP1
    jsr mem_clear

    lda #$88                ; NMI on, sprites from $1000, background from $0000
    sta CTRL_SHADOW
    sta PPUCTRL
    jmp title

; Clears TMP1:TMP0 bytes from PTR on.
mem_clear:
    ldy #0
    lda #0
@loop:
    ldx TMP0
    bne @low
    ldx TMP1
    beq @done
    dec TMP1
@low:
    dec TMP0
    sta (PTR),y
    inc PTR
    bne @loop
    inc PTR+1
    bne @loop
@done:
    rts

; --- MMC1 ----------------------------------------------------------------------
; Five single-bit writes per register. Each store lands six cycles after the
; previous one, so the board's filter for writes on consecutive cycles never
; drops one. The NMI handler never touches the board, so an interrupted
; sequence resumes safely.
.macro MMC1_WRITE reg
    sta reg
    lsr a
    sta reg
    lsr a
    sta reg
    lsr a
    sta reg
    lsr a
    sta reg
.endmacro

set_bank:
    sta CUR_BANK
    MMC1_WRITE MMC1_PRG     ; bit 4 stays 0: work RAM enabled
    rts

mmc1_ctrl:
    MMC1_WRITE MMC1_CTRL
    rts

mmc1_chr0:
    MMC1_WRITE MMC1_CHR0
    rts

mmc1_chr1:
    MMC1_WRITE MMC1_CHR1
    rts

far_cutscene:
    lda #1
    jsr set_bank
    jsr cutscene_main
    lda #0
    jmp set_bank

; --- NMI and frame pacing ----------------------------------------------------
nmi:
    pha
    txa
    pha
    tya
    pha
    lda #0
    sta OAMADDR
    lda #>OAM_BUF
    sta OAMDMA
    lda NMI_READY
    beq @no_queue
    jsr flush_queue
    lda #0
    sta NMI_READY
@no_queue:
    lda MASK_SHADOW
    sta PPUMASK
    bit PPUSTATUS
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda CTRL_SHADOW
    sta PPUCTRL
    inc FRAME
    pla
    tay
    pla
    tax
    pla
    rti

flush_queue:
    bit PPUSTATUS
    ldx #0
@entry:
    ldy VRAM_QUEUE,x
    beq @done
    lda VRAM_QUEUE+1,x
    sta PPUADDR
    lda VRAM_QUEUE+2,x
    sta PPUADDR
    inx
    inx
    inx
@byte:
    lda VRAM_QUEUE,x
    sta PPUDATA
    inx
    dey
    bne @byte
    beq @entry
@done:
    lda #0
    sta QUEUE_LEN
    sta VRAM_QUEUE
    rts

; Marks the VRAM queue complete and waits for the next NMI.
wait_frame:
    lda #1
    sta NMI_READY
    lda FRAME
:   cmp FRAME
    beq :-
    rts

; Rendering off at the next vblank, then NMI off, so that whole screens can be
; drawn through PPUDATA without the NMI moving the VRAM address.
ppu_off:
    lda #0
    sta MASK_SHADOW
    jsr wait_frame
    lda CTRL_SHADOW
    and #$7F
    sta PPUCTRL
    rts

; NMI on; the next NMI resets the scroll and turns rendering on.
ppu_on:
    lda #$1E                ; background and sprites, left column included
    sta MASK_SHADOW
    lda CTRL_SHADOW
    sta PPUCTRL
    jmp wait_frame

hide_sprites:
    ldx #0
    lda #SPRITE_HIDDEN_Y
:   sta OAM_BUF,x
    inx
    bne :-
    rts

load_palette_main:
    bit PPUSTATUS
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
:   lda palette_main,x
    sta PPUDATA
    inx
    cpx #32
    bne :-
    rts

; Clears the nametable (rendering off). A = attribute byte of the picture
; rows 4-19; the rows above and below use palette 0.
clear_screen:
    sta TMP0
    bit PPUSTATUS
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldy #4
:   ldx #240
:   sta PPUDATA
    dex
    bne :-
    dey
    bne :--
    ldx #8
:   sta PPUDATA
    dex
    bne :-
    ldx #32
    lda TMP0
:   sta PPUDATA
    dex
    bne :-
    ldx #24
    lda #0
:   sta PPUDATA
    dex
    bne :-
    rts

; --- Pictures ----------------------------------------------------------------
; A picture is a list of commands (PIC_FILL, PIC_RUN, PIC_TEXT) ending in
; PIC_END; draw_picture writes it straight to the PPU (rendering off),
; q_picture puts its FILL and RUN commands in the VRAM queue (rendering on).

; A = the byte at PTR; PTR advances. Flags follow A. Keeps X.
fetch:
    ldy #0
    lda (PTR),y
    inc PTR
    bne :+
    inc PTR+1
:   ora #0
    rts

; Nametable address of column TMP0, row TMP1 in TMP2 (high), TMP3 (low).
calc_nt:
    lda TMP1
    lsr a
    lsr a
    lsr a
    ora #$20
    sta TMP2
    lda TMP1
    asl a
    asl a
    asl a
    asl a
    asl a
    ora TMP0
    sta TMP3
    rts

; Reads column and row from the picture and sets the PPU address.
fetch_position:
    jsr fetch
    sta TMP0
    jsr fetch
    sta TMP1
set_position:
    jsr calc_nt
    lda TMP2
    sta PPUADDR
    lda TMP3
    sta PPUADDR
    rts

draw_picture:
    bit PPUSTATUS
@command:
    jsr fetch
    cmp #PIC_FILL
    beq @fill
    cmp #PIC_RUN
    beq @run
    cmp #PIC_TEXT
    beq @text
    rts
@fill:
    jsr fetch_fill
@fill_row:
    jsr set_position
    ldx PIC_W
    lda PIC_TILE
:   sta PPUDATA
    dex
    bne :-
    inc TMP1
    dec PIC_H
    bne @fill_row
    beq @command
@run:
    jsr fetch_position
    jsr fetch
    tax
:   jsr fetch
    sta PPUDATA
    dex
    bne :-
    beq @command
@text:
    jsr fetch_position
:   jsr fetch
    beq @command
    sta PPUDATA
    bne :-

fetch_fill:
    jsr fetch
    sta PIC_TILE
    jsr fetch
    sta TMP0
    jsr fetch
    sta TMP1
    jsr fetch
    sta PIC_W
    jsr fetch
    sta PIC_H
    rts

q_picture:
@command:
    jsr fetch
    cmp #PIC_FILL
    beq @fill
    cmp #PIC_RUN
    beq @run
    rts
@fill:
    jsr fetch_fill
@fill_row:
    jsr calc_nt
    lda PIC_W
    jsr q_header
    ldx PIC_W
:   lda PIC_TILE
    jsr q_put
    dex
    bne :-
    inc TMP1
    dec PIC_H
    bne @fill_row
    beq @command
@run:
    jsr fetch
    sta TMP0
    jsr fetch
    sta TMP1
    jsr calc_nt
    jsr fetch
    sta PIC_W
    jsr q_header
    ldx PIC_W
:   jsr fetch
    jsr q_put
    dex
    bne :-
    beq @command

; Queue entry header: A = length, TMP2/TMP3 = address. Keeps X.
q_header:
    stx Q_COUNT
    ldx QUEUE_LEN
    sta VRAM_QUEUE,x
    lda TMP2
    sta VRAM_QUEUE+1,x
    lda TMP3
    sta VRAM_QUEUE+2,x
    inx
    inx
    inx
    stx QUEUE_LEN
    ldx Q_COUNT
    rts

; Appends A to the queue. Keeps X and Y.
q_put:
    stx Q_COUNT
    ldx QUEUE_LEN
    sta VRAM_QUEUE,x
    inx
    stx QUEUE_LEN
    lda #0
    sta VRAM_QUEUE,x
    ldx Q_COUNT
    rts

; --- Text lines ----------------------------------------------------------------
buf_clear:
    lda #' '
    ldx #27
:   sta TEXT_BUF,x
    dex
    bpl :-
    lda #0
    sta BUF_POS
    rts

; Appends the zero-terminated text at PTR (up to the 28th column).
buf_puts:
    ldy #0
@loop:
    lda (PTR),y
    beq @done
    jsr buf_putc
    iny
    bne @loop
@done:
    rts

buf_putc:
    ldx BUF_POS
    cpx #28
    bcs :+
    sta TEXT_BUF,x
    inc BUF_POS
:   rts

; Queues the first A bytes of TEXT_BUF for column TMP0, row TMP1.
q_buf:
    pha
    jsr calc_nt
    pla
    sta PIC_W
    jsr q_header
    ldx QUEUE_LEN
    ldy #0
:   lda TEXT_BUF,y
    sta VRAM_QUEUE,x
    inx
    iny
    cpy PIC_W
    bne :-
    stx QUEUE_LEN
    lda #0
    sta VRAM_QUEUE,x
    rts

; Writes the first A bytes of TEXT_BUF at column TMP0, row TMP1 (rendering off).
put_buf:
    pha
    jsr set_position
    pla
    tax
    ldy #0
:   lda TEXT_BUF,y
    sta PPUDATA
    iny
    dex
    bne :-
    rts

; --- Save block ----------------------------------------------------------------
; Copies 1024 bytes from PTR2 to PTR (both pointers move on).
copy_kb:
    ldx #4
    ldy #0
:   lda (PTR2),y
    sta (PTR),y
    iny
    bne :-
    inc PTR+1
    inc PTR2+1
    dex
    bne :-
    rts

; A = 8-bit sum of the 1024 bytes at PTR2 (PTR2 unchanged).
block_sum:
    lda PTR2+1
    pha
    lda #0
    ldx #4
    ldy #0
:   clc
    adc (PTR2),y
    iny
    bne :-
    inc PTR2+1
    dex
    bne :-
    tax
    pla
    sta PTR2+1
    txa
    rts

; C set when work RAM holds a save; PTR2 then points at an intact copy
; (the primary one, or the mirror when the primary fails its check).
save_valid:
    lda SAVE_MAGIC
    cmp #SAVE_MAGIC_VALUE
    bne @none
    lda #<SAVE_PRIMARY
    sta PTR2
    lda #>SAVE_PRIMARY
    sta PTR2+1
    jsr block_sum
    cmp SAVE_CHECK
    beq @found
    lda #<SAVE_MIRROR
    sta PTR2
    lda #>SAVE_MIRROR
    sta PTR2+1
    jsr block_sum
    cmp SAVE_CHECK
    beq @found
@none:
    clc
    rts
@found:
    sec
    rts

new_game_state:
    lda #<STATE_START
    sta PTR
    lda #>STATE_START
    sta PTR+1
    lda #<1024
    sta TMP0
    lda #>1024
    sta TMP1
    jsr mem_clear
    lda #1
    sta WR_CHAPTER
    sta WR_SESSION
    lda #SONG_ABBEY + 1
    sta WR_MUSIC
    lda #ROOM_CLOISTER
    sta WR_ROOM
    rts

; --- Title screen ------------------------------------------------------------
title:
    lda #MODE_TITLE
    sta GAME_MODE
    lda #0
    sta WR_CHAPTER
    sta WR_ROOM
    sta WR_INPUT_ON
    sta WR_CURSOR_ON
    sta WR_PLAY
    sta WR_ROOM_SHOWN
    sta NEW_BSS
    jsr hide_sprites
    jsr ppu_off
    jsr load_palette_main
    lda #$55
    jsr clear_screen
    lda #<title_picture
    sta PTR
    lda #>title_picture
    sta PTR+1
    jsr draw_picture
    lda #<title_new
    sta PTR
    lda #>title_new
    sta PTR+1
    jsr save_valid
    bcc :+
    lda #<title_continue
    sta PTR
    lda #>title_continue
    sta PTR+1
:   jsr draw_picture
    jsr ppu_on
    lda #SONG_TITLE
    jsr music_start
@wait:
    jsr wait_frame
    jsr pad_read_fixed
    jsr music_update
    lda NEW_BSS
    and #BTN_START | BTN_SELECT
    beq @wait
    ldx #0
    stx NEW_BSS
    and #BTN_START
    beq @new_game           ; Select: a new game even when a save exists
    jsr save_valid
    bcc @new_game
    lda #<STATE_START       ; Start with a save: continue it
    sta PTR
    lda #>STATE_START
    sta PTR+1
    jsr copy_kb
    jmp @play
@new_game:
    jsr new_game_state
@play:
    jsr music_stop
    lda #0
    jsr set_bank
    jmp play_start

.segment "F_DATA"

palette_main:
    .byte $0F, $00, $10, $30    ; text
    .byte $0F, $00, $10, $27    ; rooms: stone greys, lamp light
    .byte $0F, $02, $16, $27    ; dusk sky
    .byte $0F, $0F, $0F, $0F
    .byte $0F, $30, $16, $30    ; cursor
    .byte $0F, $0F, $0F, $0F    ; silhouettes
    .byte $0F, $0F, $0F, $0F
    .byte $0F, $0F, $0F, $0F

title_picture:
    .byte PIC_TEXT, 7, 2, "D U S K  A B B E Y", 0
    .byte PIC_FILL, T_STAR, 5, 5, 1, 1
    .byte PIC_FILL, T_STAR, 24, 6, 1, 1
    .byte PIC_FILL, T_MOON, 26, 4, 1, 1
    .byte PIC_FILL, T_STAR, 9, 8, 1, 1
    .byte PIC_FILL, T_STONE, 14, 6, 4, 6     ; bell tower
    .byte PIC_RUN, 14, 5, 4, T_ROOF, T_ROOF, T_ROOF, T_ROOF
    .byte PIC_RUN, 15, 7, 2, T_BELL_TL, T_BELL_TR
    .byte PIC_RUN, 15, 8, 2, T_BELL_BL, T_BELL_BR
    .byte PIC_FILL, T_ROOF, 6, 11, 20, 1     ; church roof
    .byte PIC_FILL, T_STONE, 6, 12, 20, 6    ; church walls
    .byte PIC_FILL, T_WINDOW, 8, 13, 1, 2
    .byte PIC_FILL, T_WINDOW, 12, 13, 1, 2
    .byte PIC_FILL, T_WINDOW, 19, 13, 1, 2
    .byte PIC_FILL, T_WINDOW, 23, 13, 1, 2
    .byte PIC_RUN, 15, 15, 2, T_DOOR_TL, T_DOOR_TR
    .byte PIC_FILL, T_DOOR, 15, 16, 2, 2
    .byte PIC_FILL, T_GRASS, 2, 18, 28, 2
    .byte PIC_TEXT, 4, 21, "A TALE OF THE EVENING BELL", 0
.if .defined(RELEASE_PROTOTYPE)
    .byte PIC_TEXT, 4, 27, "PROTOTYPE - NOT FOR SALE", 0
.elseif .defined(RELEASE_UNCENSORED)
    .byte PIC_TEXT, 4, 27, "   UNCUT EDITION        ", 0
.else
    .byte PIC_TEXT, 4, 27, "                        ", 0
.endif
    .byte PIC_END

title_new:
    .byte PIC_TEXT, 10, 24, "PRESS START", 0
    .byte PIC_END

title_continue:
    .byte PIC_TEXT, 7, 23, "START  - CONTINUE", 0
    .byte PIC_TEXT, 7, 24, "SELECT - NEW GAME", 0
    .byte PIC_END

.segment "F_PAD"
pad_read_fixed:             ; $FB68
    PAD_READ 0

.segment "F_TAIL"
