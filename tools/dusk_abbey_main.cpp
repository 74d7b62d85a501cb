// The game program: `dusk-abbey [IMAGE]`.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "run/program.h"

#if __has_include("game/game_module.h")
#include "game/game_module.h"
#define CYC_HAVE_GAME_MODULE 1
#endif

// Registers the game module's name and image hashes as the program's identity, then hands the
// command line to run_program and returns its result as the exit code; built without the module,
// it sets no identity here.
int main(int argc, char** argv) {
    // The OpenGL renderer unless the environment picks another.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "opengl", SDL_HINT_DEFAULT);
#if defined(CYC_HAVE_GAME_MODULE)
    const GameModule& m = game_module();
    ProgramIdentity id{};
    id.name = m.name;
    id.expected_prg_hash = m.expected_prg_hash;
    for (int i = 0; i < 3; ++i) id.accepted_prg_hashes[i] = m.accepted_prg_hashes[i];
    id.metadata_hash = m.metadata_hash;
    program_set_identity(id);
#endif
    return run_program(argc, argv);
}
