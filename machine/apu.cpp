// PLACEHOLDER: replaced by the APU.
#include "machine/apu.h"
#include "machine/ports.h"
// put flips before the ports run; after power-on the first cycle sees 0.
void apu_cycle() { g_machine.apu.put ^= 1; ports_cycle(); }
// Only the controller strobe at 0x4016 acts; other writes are dropped.
void apu_write_register(u16 addr, u8 value) { if (addr == 0x4016) ports_write_strobe(value); }
u8 apu_read_status() { return 0; }
void apu_power_on() { g_machine.apu = {}; g_machine.apu.put = 1; }
bool apu_set_output(bool, u32) { return false; }
u32 apu_read_samples(i16*, u32) { return 0; }
void apu_set_channel_volume(int, float) {}
void apu_set_write_observer(ApuWriteObserver) {}
void apu_mark_dirty() {}
void apu_dmc_fetch_complete(u8) {}
