// The two controller ports of the 2A03 and the light gun.
#pragma once

#include "machine/machine.h"

// The button byte of a controller, bit 7 first: the order in which the pad
// shifts its buttons out on successive reads.
enum : u8 {
    kPadA = 0x80,
    kPadB = 0x40,
    kPadSelect = 0x20,
    kPadStart = 0x10,
    kPadUp = 0x08,
    kPadDown = 0x04,
    kPadLeft = 0x02,
    kPadRight = 0x01,
};

// Host input, set before each frame.
void ports_set_buttons(int port, u8 buttons);
void zapper_set_input(int x, int y, bool trigger);

struct ZapperQuery {
    u8 port;
    i16 aim_x, aim_y;
    u8 trigger;
    bool light;
};
ZapperQuery zapper_query();

// $4016 write.
void ports_write_strobe(u8 value);
// Read of port 0 or 1: returns the port's bits (bit 0 pad, bits 3-4 Zapper);
// the bus merges them with the data bus.
u8 ports_read(int port);
// Per CPU cycle, from the APU cycle.
void ports_cycle();
// The PPU tells of every pixel it writes.
void zapper_light_check(int x, int y, u16 pixel);
// Advance of the light clock by one PPU dot.
inline void zapper_dot() {
    if (g_machine.zapper.port) ++g_machine.zapper.light_clock;
}

// Save states: whether a saved Zapper record is one the ports could have
// left (port 1 or 2, trigger 0 or 1, aim off screen as -1, -1 or on it, and
// the light no further ahead than one sensing period).
bool zapper_state_fits(const ZapperState& saved);

// Power-on: aim off screen, trigger, light clock and deadline cleared; port kept.
void zapper_power_on();
