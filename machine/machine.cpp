// Power-on and reset of the console.
#include "machine/machine.h"

#include "cartridge/cartridge.h"
#include "machine/apu/apu.h"
#include "machine/cpu.h"
#include "machine/ports.h"
#include "machine/ppu/ppu.h"

Machine g_machine;

double cpu_clock_rate(u8 region) {
    return region == kRegionPal ? 1662607.03125 : 1789772.6666666667;
}

double frame_period_seconds(u8 region) {
    return region == kRegionPal ? 0.019997208826311463 : 0.016639267339780495;
}

void machine_power_on() {
    Machine& m = g_machine;
    const u8 zapper_port = m.zapper.port;

    m.region = {};
    m.region.region = cart_is_nes2_pal() ? kRegionPal : kRegionNtsc;
    m.bus = {};
    m.extra = {};
    m.zapper = {};
    m.zapper.port = zapper_port;
    m.rt = {};
    for (u32 i = 0; i < sizeof m.bus.ram; ++i) m.bus.ram[i] = power_on_ram_byte(i);

    cart_reset();
    ppu_power_on();
    apu_power_on();
    zapper_power_on();
    cpu_forget_history();

    // The first cycle's tick 0, partially: its half dot (if it carries one)
    // and its APU cycle.
    const u8 phase = m.region.region == kRegionPal ? m.region.phase : m.bus.align;
    if (phase == 2) ppu_half_dot();
    apu_cycle();
    m.bus.tick = 1;

    machine_reset();
}

bool bus_peek(u16 addr, u8* out) {
    if (addr < 0x2000) {
        *out = g_machine.bus.ram[addr & 0x7FF];
        return true;
    }
    if (addr < 0x4020) return false;  // PPU and 2A03 registers
    return cart_cpu_peek(addr, out);
}

void machine_reset() {
    CpuRegs& c = g_machine.cpu;
    c = {};
    c.reset_active = 1;
    c.reset_pending = 1;
}

void machine_soft_reset() {
    // The RESET line leaves A, X, Y, S and the flags alone: the reset sequence
    // then takes three from S and sets I (cpu_reset/registers.nes). Pending
    // interrupts and a jam are cleared.
    CpuRegs& c = g_machine.cpu;
    c.nmi_pending = c.nmi_take = c.irq_take = 0;
    c.jammed = 0;
    c.reset_active = 1;
    c.reset_pending = 1;
    apu_reset();
}
