// The 2A03's controller ports and the light gun.
//
// A standard pad is a parallel-in serial-out shift register: while $4016 bit 0
// (strobe) is high it keeps reloading from the buttons, and each read of its
// port shifts it once the read has ended. Consecutive read cycles of the same
// port act as one long read (the shift waits for the read to end), which is
// why a DMA repeating a $4016 read does not simply eat one bit per cycle.
#include "machine/ports.h"

#include <cstdlib>

#include "machine/palette.h"

namespace {

Machine& M = g_machine;

// A bright pixel keeps the gun's photodiode sensing light for 20 scanlines.
constexpr u64 kLightDots = 20 * 341;
constexpr int kAimBox = 4;           // pixels either side of the aim
constexpr u32 kBrightLuma = 21759;   // 77 R + 150 G + 29 B above this is "light"

inline bool aim_on_screen(const ZapperState& z) { return z.aim_x >= 0 && z.aim_y >= 0; }

}  // namespace

void ports_set_buttons(int port, u8 buttons) { M.apu.buttons[port & 1] = buttons; }

void zapper_set_input(int x, int y, bool trigger) {
    ZapperState& z = M.zapper;
    if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) {
        z.aim_x = static_cast<i16>(x);
        z.aim_y = static_cast<i16>(y);
    } else {
        z.aim_x = -1;
        z.aim_y = -1;
    }
    z.trigger = trigger ? 1 : 0;
}

ZapperQuery zapper_query() {
    const ZapperState& z = M.zapper;
    return {z.port, z.aim_x, z.aim_y, static_cast<u8>(z.trigger ? 1 : 0), z.light_clock < z.light_deadline};
}

void ports_write_strobe(u8 value) {
    Apu& a = M.apu;
    a.strobe = value & 1;
    if (!a.strobe) a.strobed = 0;
}

u8 ports_read(int port) {
    Apu& a = M.apu;
    const int p = port & 1;
    a.strobed = 0;
    const u8 pad_bit = a.shift[p] >> 7;
    a.shift_delay[p] = 2;
    const ZapperState& z = M.zapper;
    if (z.port == p + 1) {
        const bool light = z.light_clock < z.light_deadline;
        return static_cast<u8>((light ? 0 : 0x08) | (z.trigger ? 0x10 : 0));
    }
    return pad_bit;
}

void ports_cycle() {
    Apu& a = M.apu;
    if (a.strobe) {
        // While strobed the registers follow the buttons: reloaded on a get
        // half once after each read.
        a.shift_delay[0] = a.shift_delay[1] = 0;
        if (!a.put && !a.strobed) {
            a.shift[0] = a.buttons[0];
            a.shift[1] = a.buttons[1];
            a.strobed = 1;
        }
        return;
    }
    if (!a.put) a.strobed = 0;
    for (int p = 0; p < 2; ++p) {
        if (a.shift_delay[p] && --a.shift_delay[p] == 0)
            a.shift[p] = static_cast<u8>(a.shift[p] << 1 | 1);
    }
}

void zapper_light_check(int x, int y, u16 pixel) {
    ZapperState& z = M.zapper;
    if (!z.port || !aim_on_screen(z)) return;
    if (std::abs(x - z.aim_x) > kAimBox || std::abs(y - z.aim_y) > kAimBox) return;
    const u32 argb = system_palette()[pixel & 511];
    const u32 r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (77 * r + 150 * g + 29 * b > kBrightLuma) z.light_deadline = z.light_clock + kLightDots;
}

void zapper_power_on() {
    ZapperState& z = M.zapper;
    const u8 port = z.port;
    z = {};
    z.port = port;
    z.aim_x = -1;
    z.aim_y = -1;
}

bool zapper_state_fits(const ZapperState& z) {
    const bool no_aim = z.aim_x == -1 && z.aim_y == -1;
    const bool aim_ok =
        no_aim || (static_cast<u16>(z.aim_x) < kScreenWidth && static_cast<u16>(z.aim_y) < kScreenHeight);
    const bool light_ok = !(z.light_clock < z.light_deadline && z.light_deadline - z.light_clock > kLightDots);
    return (z.port == 1 || z.port == 2) && z.trigger <= 1 && aim_ok && z.reserved[0] == 0 && z.reserved[1] == 0 &&
           light_ok;
}
