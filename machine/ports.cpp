// PLACEHOLDER: replaced by the controller ports.
#include "machine/ports.h"
void ports_set_buttons(int port, u8 b) { g_machine.apu.buttons[port & 1] = b; }
void zapper_set_input(int, int, bool) {}
ZapperQuery zapper_query() { return {}; }
void ports_write_strobe(u8 v) { g_machine.apu.strobe = v & 1; }
u8 ports_read(int) { return 0; }
void ports_cycle() {}
void zapper_light_check(int, int, u16) {}
void zapper_power_on() {}
