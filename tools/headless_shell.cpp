#include "tools/headless_shell.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "game/game_module.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"

namespace {

// The shell's files in its folder: the record file and the slots with their
// thumbnails, all named "DuskAbbey.*".
bool shell_file(const std::string& target) { return target.rfind("DuskAbbey.", 0) == 0; }

void report_save_failure(const std::string& failure) {
    std::fprintf(stderr, "shell: cannot save the achievements: %s\n", failure.c_str());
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
    Session& s = shell.session;
    session_open(s, with_separator);
    scan_slots(s.slots);
    session_start(s, with_separator);
    if (!session_register_save_observer(&s)) {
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
    std::string failure;
    if (session_finish(shell.session, static_cast<u32>(std::time(nullptr)), &failure)) return true;
    if (!failure.empty()) report_save_failure(failure);
    return false;
}

void headless_shell_frame(HeadlessShell& shell) {
    const SessionFrameResult r = session_frame(shell.session, {true, true, static_cast<u32>(std::time(nullptr))});
    shell.unlocks += r.unlocks;
    if (r.save_failed) report_save_failure(r.save_failure);
    // Nobody sees the popups here: the queue is drained into the run's log.
    for (int row; (row = next_unlocked(shell.session.achievements)) >= 0;)
        shell.earned.push_back({g_frame_counter - 1, row});
    if (r.autosave == AutosaveEvent::Saved) ++shell.autosaves;
}
