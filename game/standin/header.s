; iNES header: 16 PRG banks of 16 KiB, no CHR ROM (8 KiB of CHR RAM), board 1
; (MMC1) with battery-backed work RAM, and one 8 KiB unit of work RAM.
.segment "HEADER"
    .byte "NES", $1A
    .byte 16            ; PRG ROM: 16 x 16 KiB
    .byte 0             ; CHR ROM: none, the board carries CHR RAM
    .byte $12           ; board 1 (low nibble in bits 4-7), battery
    .byte $00           ; board high nibble 0, plain iNES
    .byte 1             ; work RAM: 1 x 8 KiB
    .byte 0, 0, 0, 0, 0, 0, 0
