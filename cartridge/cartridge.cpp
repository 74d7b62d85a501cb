// PLACEHOLDER: replaced by the image loader and board interface.
#include "cartridge/cartridge.h"
#include <zlib.h>
Cartridge g_cart;
static u8 zero_prg[65536];
bool cart_describe_image(const u8*, size_t, CartridgeInfo*) { return false; }
bool cart_load_image(const u8*, size_t) { return false; }
u32 cart_prg_hash() { return 0x811C9DC5u; }
bool cart_is_nes2_pal() { return false; }
void cart_reset() { if (!g_cart.prg_rom) g_cart.prg_rom = zero_prg; }
CartRead cart_cpu_read(u16) { return {false, 0}; }
void cart_cpu_write(u16, u8) {}
bool cart_board_irq() { return false; }
u8 cart_ppu_read(u16) { return 0; }
void cart_ppu_write(u16, u8) {}
void cart_ppu_bus(u16) {}
WorkRam cart_work_ram() { return {nullptr, 0}; }
bool cart_peek(u16, u8*) { return false; }
u32 cart_battery_size(int) { return 0; }
bool cart_battery_get(int, u8*, u32) { return false; }
bool cart_battery_put(int, const u8*, u32) { return false; }
bool cart_accepts_extra_scanlines() { return false; }
u32 crc32_bytes(const u8* d, size_t n, u32 crc) { return static_cast<u32>(::crc32(crc, d, static_cast<uInt>(n))); }
