/*
 * Keeps the shell's table by pointer, uncopied, and stands in an all-null table without one.
 */
#include "host/shell_hooks.h"

namespace {
const ShellHooks kEmptyHooks{};
const ShellHooks* g_shell_hooks = nullptr;
}  // namespace

void host_set_shell_hooks(const ShellHooks* hooks) { g_shell_hooks = hooks; }

const ShellHooks& host_shell_hooks() { return g_shell_hooks ? *g_shell_hooks : kEmptyHooks; }
