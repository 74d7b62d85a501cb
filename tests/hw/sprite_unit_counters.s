; A sprite's output unit counts its X down on every visible dot, rendering
; on or off, but shifts its pattern out only while rendering is on: a sprite
; whose X comes up inside a forced blank is held and comes out whole where
; rendering resumes, rather than being lost or pushed further along.
; Over a nametable of solid tiles, sprite 0 (one solid row) sits at x
; 126..133 on line kLine. Rendering goes off on dot 109 of that line and
; comes back on dot 142 (where this machine applies the writes), after the
; sprite's whole span. The sprite-0 hit flag is read inside the gap, again twelve dots after
; rendering is back, and once more in the next vertical blank.
; Results: $2002 & $40 for those three reads: $00 (nothing while the screen
; is blank), $40 (the held sprite met the background where rendering came
; back), $40. A unit that shifted during the blank would give $00 $00 $00; one
; that also stopped counting would come out 33 dots late: $00 $00 $40.
.include "hw.inc"

kLine    = 100
kToLine0 = 7200                 ; from the sync to line 0, dot 100 or so
kDelay   = 13763 - 7200 - 4     ; from there to the rendering-off write
kSpriteX = 126

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "CHARS"
    .res 16, $00                ; tile 0: transparent
    .res 8, $FF                 ; tile 1: solid colour 1
    .res 8, $00
    .byte $FF                   ; tile 2: one solid row, so that sprite 0
    .res 15, $00                ; meets the background on kLine alone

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
    ; Both nametables: tile 1 everywhere (the attribute bytes too, which
    ; only pick palettes).
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    tax
    lda #1
    ldy #8
:   sta PPUDATA
    dex
    bne :-
    dey
    bne :-
    ; OAM: sprite 0 on line kLine, the rest below the picture.
    lda #0
    sta OAMADDR
    lda #$F0
:   sta OAMDATA
    inx
    bne :-
    lda #0
    sta OAMADDR
    lda #kLine - 1
    sta OAMDATA
    lda #2
    sta OAMDATA
    lda #0
    sta OAMDATA
    lda #kSpriteX
    sta OAMDATA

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
    delay kDelay
    sta PPUMASK                 ; off
    ldx PPUSTATUS
    bit $00
    sty PPUMASK                 ; on again
    lda PPUSTATUS
    stx results
    and #$40
    sta results+1
    lda results
    and #$40
    sta results
    wait_vblank
    lda PPUSTATUS
    and #$40
    sta results+2
    lda #0
    sta PPUMASK
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
