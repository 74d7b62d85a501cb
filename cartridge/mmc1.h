// The MMC1 board (boards 1 and 155 with their submapper variants): the serial
// register port, the bank computation and the PPU A12 watch.
#pragma once

#include "cartridge/cartridge.h"

bool mmc1_is_board(u16 board);
void mmc1_power_on();
void mmc1_write(u16 addr, u8 value);  // $8000-$FFFF
void mmc1_ppu_bus(u16 addr);
// Recomputes prg_off, chr_off, mirroring and the work-RAM window from the registers.
void mmc1_update_banking();
