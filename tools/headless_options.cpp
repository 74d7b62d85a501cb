// Command line of cyc-headless.
#include "tools/headless_options.h"

#include <string_view>

// Turns the runner's command line into one HeadlessOptions and holds its help text. The parser
// walks the arguments once, left to right, sorting each into image, flag or option with a value.
// It fills a local copy, so the caller's struct changes only when the whole line was accepted.
// Checks that involve several options, such as a missing image or half of a pair, wait until the
// walk is over, which lets options come in any order. Nothing ties the help text to the parser: a
// new option has to be added to both.
const char* headless_usage() {
    return "usage: cyc-headless IMAGE [options]\n"
           "\n"
           "Runs a cartridge image on the console model without a window. Any image the\n"
           "loader accepts runs (no identity check); a refused one ends the program with\n"
           "exit code 2 and a one-line reason.\n"
           "\n"
           "  --frames N           frames to run (default 600); the limit with --until-result\n"
           "  --until-result       stop when a test program using the $6000 protocol reports:\n"
           "                       $6000 = $80 while running, $81 asks for a reset (pressed\n"
           "                       6 frames later), anything else is the result code when\n"
           "                       $6001-$6003 hold DE B0 61; the text at $6004 is printed\n"
           "                       as \"result: CODE\" and the text; exit 0 only for code 0\n"
           "  --prg-ram            give an image without PRG RAM 8 KiB of work RAM at $6000\n"
           "                       (NROM test programs report through it)\n"
           "  --input FILE         controller input: lines \"FRAME PAD1 [PAD2]\", pads as hex\n"
           "                       bytes (bit 7 A, 6 B, 5 Select, 4 Start, 3 Up, 2 Down,\n"
           "                       1 Left, 0 Right), held from FRAME until the next line;\n"
           "                       '#' starts a comment\n"
           "  --press F:BUTTONS:N  hold BUTTONS on pad 1 for N frames from frame F; names A,\n"
           "                       B, SELECT, START, UP, DOWN, LEFT, RIGHT joined by +\n"
           "                       (may be repeated; adds to --input)\n"
           "  --screenshot FILE    PNG of the final picture\n"
           "  --hash-out FILE      CRC-32 of the final picture (its 16-bit entries, little\n"
           "                       endian) as 8 hex digits\n"
           "  --ram-out FILE       the 2 KiB of CPU RAM after the run\n"
           "  --vram-out FILE      the nametable RAM after the run (2 KiB, 4 KiB with\n"
           "                       four-screen memory)\n"
           "  --wav-out FILE       the sound, 48000 Hz mono 16-bit\n"
           "  --trace-out FILE     CPU trace, one line per instruction in the nestest log\n"
           "                       format\n"
           "  --trace-from F       start the trace at frame F (default 0)\n"
           "  --save-state F:FILE  write a save state after F frames of this run (may be\n"
           "                       repeated)\n"
           "  --state-frame N --state-out FILE\n"
           "                       the same, as one pair of options\n"
           "  --load-state FILE    load a save state before running; --frames then counts\n"
           "                       the frames run after it. A refused state prints its\n"
           "                       message and ends the program with exit code 2\n"
           "  --save-file FILE     battery save of the cartridge's work RAM: loaded at\n"
           "                       start (a missing file is a first run), written at the end\n"
           "  --shell DIR          run the game shell's frame work: achievements (record\n"
           "                       file DuskAbbey.dat) and the autosave after the game's\n"
           "                       own save (slot and thumbnail files), all in DIR; each\n"
           "                       row earned is printed as \"shell: frame N earned ID\"\n"
           "  --run-ahead N        run N frames (0, 1 or 2) ahead after each frame, unseen\n"
           "                       and unheard, and take them back: the final picture (its\n"
           "                       hash and screenshot) is the one a player would see;\n"
           "                       everything else is of the real frames. Not with\n"
           "                       --trace-out\n"
           "  --bench              print frames per second and the multiple of real time\n"
           "  --help               this text\n"
           "\n"
           "Frame numbers count from 0 at power-on. The last line on standard output is\n"
           "\"frames: N hash: XXXXXXXX\". Exit codes: 0 done (or result 0), 1 a result other\n"
           "than 0 or no result, 2 bad options, an unreadable or refused image, or an output\n"
           "file that could not be written (its folder is checked before the run) or that\n"
           "the run ended before writing.\n";
}

// Gives Run with *out filled, or Help or Error with *out untouched. The first argument that
// decides wins: --help ends the walk at once, even with bad options after it, but a bad argument
// before it gives Error. argv[0] is skipped as the program's name.
ArgsResult parse_headless_args(int argc, const char* const* argv, HeadlessOptions* out, std::string* error) {
    HeadlessOptions o;
    bool have_image = false;
    // The two halves of --state-frame and --state-out arrive separately and in either order, so
    // they are held here and joined after the loop. Frame 0 is a valid choice and needs its own
    // flag; an empty path can stand for "not given" because empty values are refused below.
    std::string state_out;
    u32 state_frame = 0;
    bool have_state_frame = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return ArgsResult::Help;
        // Whatever does not start with a dash is the image, and so is a lone "-", which is too
        // short to be an option. Values of options never get here, since the code below consumes
        // them together with their name.
        if (arg.size() < 2 || arg[0] != '-') {
            if (have_image) {
                *error = "more than one image given (\"" + o.image + "\" and \"" + std::string(arg) + "\")";
                return ArgsResult::Error;
            }
            o.image = std::string(arg);
            have_image = true;
            continue;
        }
        std::string_view name = arg;
        std::string_view inline_value;
        bool has_inline = false;
        // Only the first '=' splits, so "--input=a=b" names --input with the value "a=b". The
        // views point into argv and are copied into strings where they are kept.
        if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
            has_inline = true;
        }

        // Flags.
        bool* flag = name == "--until-result" ? &o.until_result
                     : name == "--prg-ram"    ? &o.prg_ram
                     : name == "--bench"      ? &o.bench
                                              : nullptr;
        if (flag) {
            // Tests for the '=' itself, not for text after it, so "--bench=" is refused as well.
            if (has_inline) {
                *error = std::string(name) + " takes no value";
                return ArgsResult::Error;
            }
            *flag = true;
            continue;
        }

        // Options with a value.
        std::string* text = name == "--input"        ? &o.input_file
                            : name == "--screenshot" ? &o.screenshot
                            : name == "--hash-out"   ? &o.hash_out
                            : name == "--ram-out"    ? &o.ram_out
                            : name == "--vram-out"   ? &o.vram_out
                            : name == "--wav-out"    ? &o.wav_out
                            : name == "--trace-out"  ? &o.trace_out
                            : name == "--load-state" ? &o.load_state
                            : name == "--save-file"  ? &o.save_file
                            : name == "--shell"      ? &o.shell_dir
                            : name == "--state-out"  ? &state_out
                                                     : nullptr;
        // Decided before the next argument is touched, so a misspelt option at the end of the line
        // is called unknown rather than lacking a value. A name listed here also needs its own
        // branch below: the last branch takes whatever is left over and parses it as a press.
        const bool takes_value = text || name == "--frames" || name == "--trace-from" || name == "--press" ||
                                 name == "--save-state" || name == "--state-frame" || name == "--run-ahead";
        if (!takes_value) {
            *error = "unknown option " + std::string(name) + " (see --help)";
            return ArgsResult::Error;
        }
        std::string_view value = inline_value;
        // Without '=', the next argument is the value whatever it looks like, so a file name may
        // begin with a dash. Advancing i keeps the loop from reading it again as an argument.
        if (!has_inline) {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return ArgsResult::Error;
            }
            value = argv[++i];
        }
        // Catches both "--frames=" and an empty argument after the name. The check after the loop
        // relies on it: a state_out that was given is never empty.
        if (value.empty()) {
            *error = std::string(name) + " needs a value";
            return ArgsResult::Error;
        }
        if (text) {
            *text = std::string(value);
        } else if (name == "--save-state") {
            // The first colon ends the frame number, so the path may hold colons itself:
            // "120:C:/a.st" gives frame 120 and the path "C:/a.st". A colon at the very end leaves
            // no path and is refused.
            const size_t colon = value.find(':');
            u32 frame = 0;
            if (colon == std::string_view::npos || colon + 1 >= value.size() ||
                !parse_u32(value.substr(0, colon), &frame)) {
                *error = "--save-state needs FRAME:FILE, not \"" + std::string(value) + "\"";
                return ArgsResult::Error;
            }
            // Repeats add up in the order given, one entry for each file.
            o.save_states.push_back({frame, std::string(value.substr(colon + 1))});
        } else if (name == "--state-frame") {
            if (!parse_u32(value, &state_frame)) {
                *error = "--state-frame needs a whole number, not \"" + std::string(value) + "\"";
                return ArgsResult::Error;
            }
            have_state_frame = true;
        } else if (name == "--run-ahead") {
            // Compared as text, so forms such as "01" or "+1" are refused and the value is known
            // to be one digit when it is converted: '2' - '0' = 2.
            if (value != "0" && value != "1" && value != "2") {
                *error = "--run-ahead needs 0, 1 or 2, not \"" + std::string(value) + "\"";
                return ArgsResult::Error;
            }
            o.run_ahead = value[0] - '0';
        } else if (name == "--frames" || name == "--trace-from") {
            // Both targets are u32 and share one parser, which takes plain decimal digits only; 0
            // is accepted for either.
            if (!parse_u32(value, name == "--frames" ? &o.frames : &o.trace_from)) {
                *error = std::string(name) + " needs a whole number, not \"" + std::string(value) + "\"";
                return ArgsResult::Error;
            }
        } else {
            // Reached by --press alone. parse_press writes its own message, so none is built here,
            // and each accepted press joins the ones before it.
            PressEvent p;
            if (!parse_press(value, &p, error)) return ArgsResult::Error;
            o.presses.push_back(p);
        }
    }
    if (!have_image) {
        *error = "no image given (usage: cyc-headless IMAGE [options], see --help)";
        return ArgsResult::Error;
    }
    // Two truth values compared: they differ exactly when one half of the pair was given without
    // the other.
    if (have_state_frame != !state_out.empty()) {
        *error = "--state-frame and --state-out go together";
        return ArgsResult::Error;
    }
    // Refused only when both are really in use: --run-ahead 0 goes with a trace.
    if (o.run_ahead > 0 && !o.trace_out.empty()) {
        *error = "--trace-out traces the real frames only without --run-ahead";
        return ArgsResult::Error;
    }
    // The pair becomes an ordinary entry, placed after those from --save-state wherever it stood
    // on the command line.
    if (have_state_frame) o.save_states.push_back({state_frame, state_out});
    *out = std::move(o);
    return ArgsResult::Run;
}
