; Rendering switched off and back on with two stores six CPU cycles apart
; (0 to $2009, a mirror of $2001, then $1E to $2001), once per line, over
; many lines of a nametable of empty tiles. The background shifters shift
; only while rendering is on, on dots 2-257 and 322-337; the low plane takes
; in 0 and the high plane 1 at every shift, and a reload every eight dots
; normally overwrites those bits before they reach the pixel.
; Here the gap opens on dots 324..326 of each line (where this machine
; applies the first store; three passes of 114, 114 and 113 cycles keep it
; there) and lasts 18 dots, over the reloads of dots 329 and 337 into the
; next line's dots 1..3. The shifts before the gap and those of the next
; line's first tile fill 2 or 3 places of the high plane with 1s that no
; reload replaces: colour 2 at x 13..15 of the lines after. The sprite units
; keep what the sprite fetches (dots 257..320, rendering on) loaded, so
; sprite 0 (solid, lines kLine..kLine+7) shows on those lines too.
; Results: $2002 & $40 in the next vertical blank:
;   sprite 0 at x 8..15, over the serial bits: $40;
;   sprite 0 at x 16..23, right of them: $00;
;   sprite 0 at x 8..15, the stores going to RAM instead: $00.
.include "hw.inc"

kLine    = 100                  ; sprite 0's first line
kToLine0 = 7200                 ; from the sync to rendering on, line 42 or so
kToLoop  = 114 * 60 + 13         ; from there to the first toggle, on line 102
kLines   = 90                   ; lines toggled

; One line's pass: 0 to `off`, $1E to `on` six cycles later; `cycles` long.
.macro toggle off, on, cycles
    sta off                     ; 4 cycles, the store on the last
    nop
    sty on                      ; six cycles after the first store
    delay cycles - 10
.endmacro

; One frame: sprite 0 at sprite_x, rendering on, then kLines passes of the
; loop, each storing 0 to `off` and $1E to `on`, `late` cycles later than the
; first trial's (each sync leaves the CPU a cycle either side: these put every
; trial's gap on the same dots); the hit flag read in the next vertical blank.
.macro trial off, on, sprite_x, slot, late
    lda #sprite_x
    sta $0203
    lda #0
    sta OAMADDR
    lda #2
    sta OAMDMA
    sync_vblank
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    delay kToLine0
    lda #$1E                    ; background and sprites, left column shown
    sta PPUMASK
    delay kToLoop + late
    lda #kLines / 3
    sta $10
    lda #0
    ldy #$1E
:   toggle off, on, 114
    toggle off, on, 114
    toggle off, on, 113 - 8
    dec $10
    bne :-                      ; three passes: 341 cycles, three lines
    wait_vblank
    lda PPUSTATUS
    and #$40
    sta results + slot
    lda #0
    sta PPUMASK
.endmacro

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "CHARS"
    .res 16, $00                ; tile 0: transparent
    .res 8, $FF                 ; tile 1: solid colour 1
    .res 8, $00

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
    ; Both nametables and their attributes: tile 0, palette 0.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    tax
    ldy #8
:   sta PPUDATA
    dex
    bne :-
    dey
    bne :-
    ; Sprite 0 solid on lines kLine..kLine+7, the rest below the picture.
    ; Each trial copies it in again by OAM DMA, since rendering switched off
    ; mid-line may disturb OAM.
    lda #$F0
:   sta $0200,x
    inx
    bne :-
    lda #kLine - 1
    sta $0200
    lda #1
    sta $0201
    lda #0
    sta $0202

    trial $2009, $2001, 8, 0, 0
    trial $2009, $2001, 16, 1, 1
    trial $0400, $0400, 8, 2, 0 ; the stores to RAM: no toggling
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
