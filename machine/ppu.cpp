// PLACEHOLDER: replaced by the PPU.
#include "machine/ppu.h"
// Counts dots and scanlines to flag the end of each frame; nothing is drawn, and register writes
// have no effect.
void ppu_dot() {
    Ppu& p = g_machine.ppu;
    if (++p.dot == 341) { p.dot = 0; if (++p.scanline == 262) p.scanline = 0; }
    // Met once every 341 * 262 = 89342 dots.
    if (p.scanline == 241 && p.dot == 1) { g_machine.rt.frame_done = true; g_machine.rt.frame_end = true; }
}
void ppu_half_dot() {}
u8 ppu_read_register(u8) { return 0; }
void ppu_write_register(u8, u8) {}
void ppu_power_on() { g_machine.ppu = {}; }
void ppu_invalidate_fast_path() {}
