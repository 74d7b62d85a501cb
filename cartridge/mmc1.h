// The MMC1 board (boards 1 and 155 with their submapper variants): the serial
// register port, the bank computation and the PPU A12 watch.
#pragma once

#include "cartridge/cartridge.h"

// The board table of an MMC1 board number, or null when the number is not
// an MMC1 board.
const Board* mmc1_board(u16 board);
