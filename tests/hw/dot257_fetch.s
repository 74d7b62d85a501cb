; The nametable fetch at dot 257, which the picture never uses, takes its
; address from v before the horizontal bits come back from t on that dot.
; A $2007 read during rendering whose read falls on the fetch's own read dot
; (an even dot) fills the read buffer from the address that fetch put out, so
; a read on dot 258 keeps the byte of the fetch of 257, and the next $2007
; read (in vertical blank) hands it over.
; Each nametable byte here is $40 plus its column. At dot 257 of a line
; scrolled to 0, v has run 34 tiles on, to column 2 of the neighbouring
; nametable (which mirrors this one); the copy at 257 puts it back to column
; 0 for the sprite fetches' nametable reads that follow.
; Results: the byte each trial's read left in the buffer: read on dot 258
; of line kLine, $42 (column 2, v before the copy); read on dot 260, $40
; (the second unused nametable fetch, of 259: column 0, after the copy).
; (The dots are where this machine's reads land. The sync leaves the CPU on
; the same dot of the frame, give or take a cycle, every time; trial A first
; waits one frame and a dot more, 29781 cycles with rendering off, to reach
; the dot between.)
.include "hw.inc"

kLine    = 100
kToLine0 = 7200                 ; from the sync to line 0, dot 100 or so
kDelay   = 13763 - 7200 + 48    ; from there to the read, near the line's end

; One frame: background on from line 0, a $2007 read n cycles into the
; picture, then in vertical blank, with rendering off, a second read that
; returns what the first left in the buffer.
.macro trial n, slot, frame
    sync_vblank
    .ifnblank frame
    delay 29781                 ; a frame of 89342 dots, and one more
    .endif
    ; v from $2006, rendering on from line 0: the pre-render line runs with
    ; rendering off, so no frame loses its odd dot on the way to kLine.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    delay kToLine0
    lda #$0A                    ; background on, left column shown
    sta PPUMASK
    delay n
    lda PPUDATA
    wait_vblank
    lda #0
    sta PPUMASK
    lda PPUDATA
    sta results + slot
.endmacro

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
    ; Nametable $2000 (and its attribute bytes): $40 plus the column.
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
    ldy #4
:   txa
    and #$1F
    ora #$40
    sta PPUDATA
    inx
    bne :-
    dey
    bne :-

    trial kDelay, 0, 1          ; read on dot 258
    trial kDelay + 1, 1         ; read on dot 260
    finish

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
