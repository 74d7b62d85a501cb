#include "tools/headless_shell.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "machine/palette.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"
#include "run/picture.h"
#include "run/run_ahead.h"
#include "shell/achievement_play.h"

namespace {

constexpr const char* kSaveObserverSite = "dusk-abbey.game-save-observer";

HeadlessShell* g_running = nullptr;

// The shell's files in its folder: the record file and the slots with their
// thumbnails, all named "DuskAbbey.*".
bool shell_file(const std::string& target) { return target.rfind("DuskAbbey.", 0) == 0; }

int save_observer(u16) {
    // The game's own save ran: the autosave follows once the game rests.
    if (g_running && !run_ahead_unseen()) arm_autosave(g_running->autosave);
    return 0;
}

bool register_save_observer() {
    const GameModule& m = game_module();
    for (size_t i = 0; i < m.hook_site_count; ++i) {
        const HookSite& s = m.hook_sites[i];
        if (!s.name || std::strcmp(s.name, kSaveObserverSite) != 0) continue;
        // Safe to run in frames run ahead: it acts on real frames only.
        return cyc_mod_register_hook(s.name, s.address, &save_observer) && cyc_mod_enable_hook(s.name, true) &&
               cyc_mod_mark_run_ahead_safe(s.name);
    }
    return false;
}

}  // namespace

bool headless_shell_start(HeadlessShell& shell, const std::string& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        *error = dir + ": not a folder";
        return false;
    }
    // A run killed while it replaced one of them left its temporary behind;
    // the window program sweeps its folder the same way at start.
    remove_stale_temporaries(dir, shell_file);
    std::string with_separator = dir;
    if (!with_separator.empty() && with_separator.back() != '/' && with_separator.back() != '\\')
        with_separator += '/';
    slots_set_directory(with_separator);
    scan_slots(shell.slots);
    shell.facts = game_autosave_facts();
    achievements_start(shell.achievements, with_separator, release_tag());
    g_running = &shell;
    if (!register_save_observer()) {
        *error = std::string("the game module declares no ") + kSaveObserverSite + " site";
        return false;
    }
    // The sites are attached only once the image's code is found at them.
    const GameModule& m = game_module();
    std::string report;
    if (!cyc_mod_check_hook_sites(m.hook_sites, static_cast<u32>(m.hook_site_count), &report)) {
        *error = "the game's hook sites do not match this image: " + report;
        return false;
    }
    return true;
}

bool headless_shell_finish(HeadlessShell& shell) {
    if (flush_achievements(shell.achievements, static_cast<u32>(std::time(nullptr)))) return true;
    std::string failure;
    if (take_achievement_save_failure(shell.achievements, &failure))
        std::fprintf(stderr, "shell: cannot save the achievements: %s\n", failure.c_str());
    return false;
}

void headless_shell_frame(HeadlessShell& shell) {
    shell.unlocks += achievements_play_frame(shell.achievements, true, static_cast<u32>(std::time(nullptr)));
    std::string failure;
    if (take_achievement_save_failure(shell.achievements, &failure))
        std::fprintf(stderr, "shell: cannot save the achievements: %s\n", failure.c_str());
    // Nobody sees the popups here: the queue is drained into the run's log.
    for (int row; (row = next_unlocked(shell.achievements)) >= 0;)
        shell.earned.push_back({g_frame_counter - 1, row});
    int slot = 0;
    if (autosave_frame(shell.autosave, shell.facts, shell.slots, &slot) == AutosaveEvent::Saved) ++shell.autosaves;
    if (autosave_thumbnail_due(shell.autosave, &slot)) {
        std::vector<u32> picture(kScreenWidth * kScreenHeight);
        convert_pixel_frame(g_machine.pixels.data(), system_palette(), picture.data(), kScreenWidth * kScreenHeight);
        write_thumbnail(slot, picture.data());
    }
}
