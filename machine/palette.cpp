// PLACEHOLDER: replaced by the palette generator.
#include "machine/palette.h"
static u32 table[512];
const u32* system_palette() { return table; }
