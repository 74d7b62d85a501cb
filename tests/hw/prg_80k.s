; 80 KiB of PRG on MMC1 (64 KiB + 16 KiB chips): the console starts from the
; fixed last bank, which is the 16 KiB chip repeated, and any bank above the
; big chip's four reads that chip too.
; Results: $01 (it started), then the marker byte seen at $8000 with PRG
; banks 0, 4, 5 and 7 selected.
.include "hw.inc"

.segment "HEADER"
    .byte "NES", $1A, 5, 0, $10, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "BIG"
    .byte $B0                   ; bank 0's first byte: the big chip
    .res $10000 - 1, $00

.segment "CODE"
marker:
    .byte $5C                   ; the small chip's first byte
reset:
    sei
    ldx #$FF
    txs
    lda #$80
    sta $8000                   ; reset the shift register
    lda #$0C                    ; 16 KiB banks, last bank fixed at $C000
    jsr mmc1_control
    lda #$01
    sta results
    ldy #0
:   lda banks,y
    jsr mmc1_prg
    lda $8000
    sta results+1,y
    iny
    cpy #4
    bne :-
    finish

banks: .byte 0, 4, 5, 7

; Five serial writes of A's low bits to $8000 (control) or $E000 (PRG bank).
mmc1_control:
    ldx #5
:   sta $8000
    lsr a
    dex
    bne :-
    rts
mmc1_prg:
    ldx #5
:   sta $E000
    lsr a
    dex
    bne :-
    rts

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
