; The last 32 bytes of every bank. MMC1 may start in 32 KiB mode on some
; consoles, and then any odd bank can sit at $C000 when the CPU reads the
; reset vector; each bank therefore carries the same stub, which puts the
; board into mode 3 (bank 15 fixed at $C000) before jumping to the real reset.

.include "defs.inc"
.import reset, nmi

.macro BANK_STUB seg, nmi_vector
    .segment seg
stub_reset:
    sei
    ldx #$FF
    txs
    stx MMC1_CTRL       ; bit 7 set: clears the shift register, mode 3
    jmp reset
stub_rti:
    rti
    .res $1A - (* - stub_reset), $FF
    .word nmi_vector    ; valid only for bank 15: the vectors of the others
    .word $FFE0         ; are read only before the stub has run
    .word $FFEA
.endmacro

.repeat 15, b
    .scope
    BANK_STUB .sprintf("STUB%d", b), $FFEA
    .endscope
.endrepeat

.scope
    BANK_STUB "STUB15", nmi
.endscope
