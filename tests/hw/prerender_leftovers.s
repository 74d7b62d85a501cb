; The pre-render line neither clears nor fills secondary OAM, yet it runs the
; sprite fetches: a slot whose Y byte is in range of the line number's low
; eight bits (261 compares as 5) loads its pattern, and that unit draws on
; line 0.
; Line 239's evaluation copies every sprite's Y byte into the free slot and
; moves on only past a sprite in range. With nothing in range there, the
; last sprite's Y stays in slot 0 while its other three bytes keep the $FF
; of the clear: tile $FF, attributes $FF (flipped both ways, behind the
; background, palette 3), X 255. Sprite 63 has Y 2, in range of 5, so the
; pre-render line loads row 3 of tile $FF, flipped to row 4, and line 0
; shows one pixel of sprite palette 3, colour 3, at x 255.
; Tile $FF is solid colour 3, every other tile transparent; the backdrop is
; $0F and $3F1F is $16, so the unit test reads the pixel from the picture.
; The result byte is the frame count at the end (2), only to mark a finished
; run.
.include "hw.inc"

oam_page = $0200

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

    ; Every sprite below the picture (Y $F0), but sprite 63 at Y 2, X 0 with
    ; the transparent tile 0.
    ldx #0
    lda #$F0
:   sta oam_page, x
    inx
    bne :-
    lda #2
    sta oam_page + 63 * 4
    lda #0
    sta oam_page + 63 * 4 + 1
    sta oam_page + 63 * 4 + 2
    sta oam_page + 63 * 4 + 3

    ; Palette: $0F everywhere, $16 in sprite palette 3, colour 3.
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #31
    lda #$0F
:   sta PPUDATA
    dex
    bne :-
    lda #$16
    sta PPUDATA
    lda #0
    sta PPUADDR
    sta PPUADDR

    ; In vertical blank: sprites from RAM, sprites on (left column shown),
    ; background off, so the pre-render line runs with rendering on.
    wait_vblank
    lda #0
    sta OAMADDR
    lda #>oam_page
    sta OAMDMA
    lda #$14
    sta PPUMASK
    ; One whole picture, then stop in the next vertical blank.
    wait_vblank
    wait_vblank
    lda #2
    sta results
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res $0FF0, $00
    .res 16, $FF                ; tile $FF of the sprite table: solid colour 3
