#include "run/hook_point.h"

HookState g_hooks = {false, -1, {}};

void hook_dispatch(u16 pc) {
    // The hook registry is empty until plugins are registered.
}
