// The 512-entry system palette (6-bit colour + 3 emphasis bits), generated
// from the composite signal levels of the 2C02.
#pragma once

#include "base/types.h"

// 0xFF000000 | R << 16 | G << 8 | B for every index 0..511.
const u32* system_palette();
