; The background shift registers take in 0 on the low pattern plane and 1 on
; the high plane at every shift, and a reload every eight dots normally
; overwrites those bits before they reach the output. A reload missed because
; rendering was off at its dot, or came back on just at it (a reload needs
; rendering on the dot before), lets more than eight shifts run between two
; reloads, and the bits taken in come out as colour 2: opaque pixels over a
; nametable of transparent tiles. Sprite 0, solid, sits where they would come
; out, and the sprite-0 hit flag shows whether they did.
; Each trial turns rendering off on line kLine for four CPU cycles (twelve
; dots); the trials differ in where the gap falls against the reloads, which
; come on dots 8k+1:
;   A: off on dot 109, back on at 121, itself a reload dot: 3 + 9 shifts
;      between the reloads on 105 and 129; colour 2 at x 132..135.
;   B: off 118..129, over the reloads on 121 and 129: 4 + 8 shifts between
;      113 and 137; colour 2 at x 140..143.
;   C: off 115..126, over the reload on 121: 1 + 3 shifts between 113 and
;      129, the reloads keep up; nothing opaque.
;   D: rendering left on: nothing opaque.
; (The dots are where this machine applies the writes; the sync leaves the
; CPU a cycle either side from trial to trial, so each trial's delay was set
; to land its gap.)
; Results: $2002 & $40 after each trial's frame: $40 $40 $00 $00.
.include "hw.inc"

kLine    = 100
kToLine0 = 7200                 ; from the sync to line 0, dot 100 or so
kDelay   = 13763 - 7200 - 4     ; from there to the rendering-off write
kSpriteX = 132

; One frame: rendering on from line 0, off for twelve dots on line kLine
; after n more cycles, on again; sprite 0 at sprite_x; the hit flag read in
; the next vertical blank.
.macro trial n, sprite_x, slot
    lda #sprite_x
    sta $0203
    lda #0
    sta OAMADDR
    lda #2
    sta OAMDMA
    sync_vblank
    ; v from $2006, rendering on from line 0: the pre-render line runs with
    ; rendering off, so no frame loses its odd dot on the way to kLine.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    delay kToLine0
    lda #$1E                    ; background and sprites, left column shown
    sta PPUMASK
    lda #$00
    ldy #$1E
    delay n
    sta PPUMASK
    sty PPUMASK
    wait_vblank
    lda PPUSTATUS
    and #$40
    sta results + slot
    lda #0
    sta PPUMASK
.endmacro

; The same frame with rendering left on, sprite 0 at kSpriteX.
.macro trial_no_gap slot
    lda #kSpriteX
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
    lda #$1E
    sta PPUMASK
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
    ; The OAM image in RAM: sprite 0 on line kLine, the rest below the
    ; picture. Each trial copies it in again, since rendering switched off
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
    lda #kSpriteX
    sta $0203

    trial kDelay, 132, 0        ; A
    trial kDelay + 4, 140, 1    ; B
    trial kDelay + 2, 136, 2    ; C
    trial_no_gap 3              ; D
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
