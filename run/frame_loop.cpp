// The per-instruction dispatcher and the frame function.
#include "run/frame_loop.h"

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "run/hook_point.h"

u32 g_frame_counter = 0;

void cyc_reset_dispatch() {
    // No natively compiled code and no RAM views exist for this game: the
    // dispatcher tables stay empty and every instruction is interpreted.
}

void cyc_step() {
    // Idle loops on hook points run one instruction at a time, so that the
    // run loop sees every pass.
    g_cpu_stop_map = g_hooks.active ? g_hooks.site_map : nullptr;
    // cpu_step handles a jammed CPU itself (one read of $FFFF per call).
    cpu_step();
}

void cyc_run_frame() {
    MachineRuntime& rt = g_machine.rt;
    rt.frame_done = false;
    rt.frame_end = false;
    HookState& hooks = g_hooks;
    while (!rt.frame_done) {
        const u16 pc = g_machine.cpu.pc;
        if (hooks.active && hook_is_point(pc)) [[unlikely]] {
            hook_dispatch(pc);
            if (g_machine.cpu.pc == pc) hooks.suppressed = pc;
            continue;
        }
        cyc_step();
        hooks.suppressed = -1;
    }
    ++g_frame_counter;
}

void cyc_run_frame_with_pads(u8 pad1, u8 pad2, const FrameCalls* calls) {
    ports_set_buttons(0, pad1);
    ports_set_buttons(1, pad2);
    if (calls && calls->before) calls->before(calls->user);
    cyc_run_frame();
    if (calls && calls->after) calls->after(calls->user);
}
