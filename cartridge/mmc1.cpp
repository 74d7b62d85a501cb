// PLACEHOLDER: replaced by the MMC1 board.
#include "cartridge/mmc1.h"
bool mmc1_is_board(u16 b) { return b == 1 || b == 155; }
void mmc1_power_on() {}
void mmc1_write(u16, u8) {}
void mmc1_ppu_bus(u16) {}
void mmc1_update_banking() {}
