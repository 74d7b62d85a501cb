/*
 * Tells the session first, then the plugins, that a state was restored.
 */
#include "shell/restore/after_load.h"

#include "session/session.h"
#include "shell/plugins/plugins.h"
#include "shell/shell_state.h"

void shell_after_load() {
    session_state_restored(g_shell.session);
    plugins_state_restored();
}
