// The per-instruction dispatcher and the frame function.
#include "run/frame_loop.h"

#include "host/shell_hooks.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "run/hook_point.h"

u32 g_frame_counter = 0;

void cyc_reset_dispatch() {
    // No natively compiled code and no RAM views exist for this game: the
    // dispatcher tables stay empty and every instruction is interpreted.
}

void cyc_step() {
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

void cyc_before_frame() {
    const ShellHooks& hooks = host_shell_hooks();
    if (hooks.before_frame) hooks.before_frame(hooks.user);
}

void cyc_after_frame() {
    const ShellHooks& hooks = host_shell_hooks();
    if (hooks.after_frame) hooks.after_frame(hooks.user);
}
