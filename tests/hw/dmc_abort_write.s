; The DMC's implicit abort: a one-byte, non-looping sample started just as
; the output unit finishes a byte gets its byte, and the reload that follows
; finds the sample already over, yet raises a DMA request for one cycle. That
; cycle halts the CPU when it is a read; when it is a CPU write, which RDY
; does not stop, the request is dropped and costs nothing.
; Each trial locks the CPU to the DMC (dmc_lock), starts the APU frame
; counter as a stopwatch, starts the one-byte sample kWin cycles on, where
; the output unit's last bit has ten cycles of its timer left, and then reads
; $4015 one cycle before the frame IRQ flag would show without the halt.
; Right after the start come a NOP and a four-cycle access whose last cycle
; meets the request: a read (LDA) or a write (STA).
; Results: $4015 & $40: $40 with the read (halted a cycle, so the flag is
; there), $00 with the write (no halt); $00 with the read when the start
; comes two cycles later, outside the window, where no abort happens (its
; wait shortened by the same two cycles).
.include "hw.inc"

DMCFREQ = $4010
DMCADDR = $4012
DMCLEN  = $4013

kSteal  = 4                     ; cycles each fetch takes from the CPU here
kPeriod = 17 * 432              ; a 17-byte sample at 54 cycles a bit
kWin    = 120                   ; with the 700 below: stopwatch start to window
kEdge   = -8                    ; puts the read a cycle before the flag

; variant 0: a read on the request's cycle, 1: a write; late: cycles after
; the window (the wait after it shortened to match).

.macro trial variant, late, slot
    jsr dmc_lock
    lda #$0F                    ; no IRQ (its flag cleared), no loop
    sta DMCFREQ
    lda #0
    sta DMCLEN
    sta JOY2                    ; the stopwatch: 4-step sequence from here
    delay 700 + kWin + late
    lda #$10
    sta SNDCHN
    nop
  .if variant
    sta $0200
  .else
    lda $0200
  .endif
    delay 29000 + kEdge - late
    lda SNDCHN
    and #$40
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
    sta DMCADDR
    lda #$40                    ; frame IRQ off until a trial wants it
    sta JOY2
    trial 0, 0, 0
    trial 1, 0, 1
    trial 0, 2, 2
    finish

; Returns a fixed number of cycles after the 17th fetch of a 17-byte sample.
; The sample is restarted after each end so that ends come 17 * 432 cycles
; apart; after a coarse poll each try reads $4015 one cycle later against
; them, and the first read that sees the IRQ flag is the lock. The stretch
; around the ends is NOPs only, so that no fetch there meets a write and
; takes a different number of cycles.
dmc_lock:
    lda #$8F
    sta DMCFREQ
    lda #1
    sta DMCLEN
    lda #$10
    sta SNDCHN
coarse:
    bit SNDCHN
    bpl coarse
    lda #$10
    sta SNDCHN
    delay kPeriod - 17 * kSteal - 7 - 6 - 20
fine:
    lda SNDCHN
    bmi locked
    delay_short 16
    delay_short 16
    lda #$10
    sta SNDCHN
    delay kPeriod + 1 - 17 * kSteal - 4 - 2 - 32 - 6 - 3
    jmp fine
locked:
    rts

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
