// Command line of cyc-headless.
#pragma once

#include <string>
#include <vector>

#include "tools/input_script.h"

struct HeadlessOptions {
    std::string image;
    u32 frames = 600;
    bool until_result = false;
    bool prg_ram = false;
    bool bench = false;
    std::string input_file;
    std::vector<PressEvent> presses;
    std::string screenshot;
    std::string hash_out;
    std::string ram_out;
    std::string vram_out;
    std::string wav_out;
    std::string trace_out;
    u32 trace_from = 0;  // first frame traced
    // Save states: written after the given number of frames of this run.
    struct StateOut {
        u32 frame;
        std::string path;
    };
    std::vector<StateOut> save_states;
    std::string load_state;  // loaded before the first frame
    std::string save_file;   // battery save: loaded at start, stored at the end
    std::string shell_dir;   // the shell's per-frame work, its files in this folder
    int run_ahead = 0;       // frames run ahead unseen after each real frame (0..2)
};

enum class ArgsResult { Run, Help, Error };

// Accepts "--name value" and "--name=value". On Error, *error holds one line.
ArgsResult parse_headless_args(int argc, const char* const* argv, HeadlessOptions* out, std::string* error);

// The --help text.
const char* headless_usage();
