// The game program: `dusk-abbey [IMAGE]`.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/error_report.h"
#include "app/program.h"
#include "base/platform.h"
#include "base/player_folders.h"
#include "host/host.h"
#include "run/battery.h"
#include "shell/launcher/launcher.h"
#include "shell/shell.h"

// Defined by the build when the game module is part of it.
#if defined(CYC_HAVE_GAME_MODULE)
#include "game/game_module.h"
#endif

namespace {

int run(int argc, char** argv) {
    // The OpenGL renderer unless the environment picks another.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "opengl", SDL_HINT_DEFAULT);
#if defined(CYC_HAVE_GAME_MODULE)
    const GameModule& m = game_module();
    ProgramIdentity id{};
    id.name = m.name;
    id.expected_prg_hash = m.expected_prg_hash;
    for (int i = 0; i < 3; ++i) id.accepted_prg_hashes[i] = m.accepted_prg_hashes[i];
    id.metadata_hash = m.metadata_hash;
    id.hook_sites = m.hook_sites;
    id.hook_site_count = static_cast<u32>(m.hook_site_count);
    id.catalog_game_id = m.catalog_game_id;
    id.catalog_rom_crc = m.catalog_rom_crc_text;
    program_set_identity(id);
#endif
    // The shell's plugins must be registered before program entry checks the
    // hook sites, and its table handed over before host preparation reads the
    // settings.
    shell_register_plugins();
    // An installed copy without a home folder has nowhere to keep the
    // player's files, and never falls back on the installed prefix.
    if (const std::string& why = player_folders().problem; !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        show_error("Cannot start game", why.c_str());
        return 2;
    }
    // The launcher finds the image when the command line names none; the
    // process ends here, with 0, when the player declines to pick one.
    const LauncherOutcome launch = launcher_run(argc, argv, launcher_system_services());
    if (launch.exit) return 0;
    for (const LauncherRelease& r : launcher_custom_releases()) program_accept_prg_hash(r.prg_hash);
    if (!launch.image_path.empty()) program_set_chosen_image(launch.image_path);
    set_save_name_override(launch.save_base);
    shell_install();
    return run_program(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    error_report_begin();
    // Paths on the command line as UTF-8, whatever the system's code page.
    std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    std::vector<char*> arg_ptrs;
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    const int code = run(static_cast<int>(args.size()), arg_ptrs.data());
    error_report_end(code);
    return code;
}
