// libFuzzer target: cartridge images. Every input is described and loaded;
// a loaded cartridge is then driven through MMC1 register writes, PPU A12
// changes and reads of every slot, checking that each slot stays inside its
// buffer. The sanitizers report any read or write outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cartridge/cartridge.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_slots() {
    const Cartridge& c = g_cart;
    for (int i = 0; i < 8; ++i) {
        check(c.prg_off[i] % 4096 == 0 && c.prg_off[i] < c.prg_banks * 4096u);
        check(c.chr_off[i] % 1024 == 0 && c.chr_off[i] < c.chr_banks * 1024u);
    }
    check(c.mirroring <= kMirrorSingleUpper);
    check(!c.wram_mapped || c.wram_size != 0);
}

// Touches every slot and both windows once.
unsigned sweep() {
    unsigned sum = 0;
    for (unsigned a = 0x8000; a <= 0xFFFF; a += 0x7FF) sum += cart_prg_read(static_cast<u16>(a));
    for (unsigned a = 0; a < 0x2000; a += 0x1FF) {
        sum += cart_ppu_read(static_cast<u16>(a));
        cart_ppu_write(static_cast<u16>(a), static_cast<u8>(sum));
    }
    for (u32 quadrant = 0; quadrant < 4; ++quadrant) check(cart_nametable_page(quadrant) < 4);
    for (unsigned a = 0x6000; a < 0x8000; a += 0x7FF) {
        sum += cart_cpu_read(static_cast<u16>(a)).value;
        cart_cpu_write(static_cast<u16>(a), static_cast<u8>(sum), 0);
        u8 v = 0;
        if (cart_cpu_peek(static_cast<u16>(a), &v)) sum += v;
    }
    const WorkRam wr = cart_work_ram();
    if (wr.size) sum += wr.bytes[wr.size - 1];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CartridgeInfo info;
    const bool described = cart_describe_image(data, size, &info);
    const bool loaded = cart_load_image(data, size);
    check(described || !loaded);
    if (!loaded) return 0;
    check_slots();
    volatile unsigned sink = sweep();

    // The last bytes of the input drive the board: each byte is one write to
    // $8000-$FFFF (address from bits 5-6, the reset bit from bit 7), with
    // bit 4 choosing a back-to-back cycle, and a PPU address-bus change.
    const size_t tail = size < 64 ? size : 64;
    u64 cycle = 100;
    for (size_t i = size - tail; i < size; ++i) {
        const u8 b = data[i];
        cycle += (b & 0x10) ? 1 : 2;
        const u16 addr = static_cast<u16>(0x8000 | (b & 0x60) << 8);
        cart_cpu_write(addr, static_cast<u8>((b & 0x80) | (b & 1)), cycle);
        cart_ppu_bus(static_cast<u16>((b & 0x0E) << 10));
        check_slots();
    }
    sink = sink + sweep();

    // At most 128 KiB of PRG RAM and 1 MiB of CHR RAM.
    static u8 buffer[2u << 20];
    const u32 battery = cart_battery_size(0);
    check(battery < sizeof buffer);
    check(cart_battery_get(0, buffer, battery));
    check(cart_battery_put(0, buffer, battery));
    check(!cart_battery_put(0, buffer, battery + 1));
    cart_reset();
    check_slots();
    (void)sink;
    (void)cart_prg_hash();
    return 0;
}
