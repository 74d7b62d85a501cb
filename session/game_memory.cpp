/*
 * Gives bounded access to console memory: CPU RAM addresses are masked to 2 KiB and so repeat,
 * while each work RAM access fetches the cartridge's block again and checks the offset against its
 * size.
 */
#include "session/game_memory.h"

#include "cartridge/cartridge.h"
#include "machine/machine.h"

u8 cpu_ram_get(u16 address) { return g_machine.bus.ram[address & 0x7FF]; }

void cpu_ram_set(u16 address, u8 value) { g_machine.bus.ram[address & 0x7FF] = value; }

u8 wram_get(u32 offset) {
    const WorkRam w = cart_work_ram();
    return w.bytes && offset < w.size ? w.bytes[offset] : 0;
}

void wram_set(u32 offset, u8 value) {
    const WorkRam w = cart_work_ram();
    if (w.bytes && offset < w.size) w.bytes[offset] = value;
}

bool wram_present(u32 offset) {
    const WorkRam w = cart_work_ram();
    return w.bytes && offset < w.size;
}

u8 program_peek(u16 address) {
    if (address < 0x2000) return cpu_ram_get(address);
    u8 value = 0;
    return cart_cpu_peek(address, &value) ? value : 0;
}

bool cursor_sprite_visible(const GameFacts& f) {
    // A sprite takes four bytes, Y first and tile second, so entry k is tested at base and base +
    // 1.
    for (u16 k = 0; k < 64; ++k) {
        const u16 base = static_cast<u16>(f.sprite_buffer + 4 * k);
        if (cpu_ram_get(static_cast<u16>(base + 1)) == f.cursor_tile && cpu_ram_get(base) <= f.cursor_max_y)
            return true;
    }
    return false;
}
