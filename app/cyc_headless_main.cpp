// cyc-headless: runs a cartridge image on the console model without a window,
// for tests, benchmarks and debugging (see --help).
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "base/platform.h"
#include "cartridge/cartridge.h"
#include "machine/apu/apu.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "run/battery.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "run/run_ahead.h"
#include "run/state.h"
#include "tools/headless_options.h"
#include "tools/headless_run.h"
#include "tools/headless_shell.h"
#include "tools/input_script.h"
#include "tools/test_result.h"
#include "tools/trace.h"
#include "tools/wav_write.h"

namespace {

// Means the run itself went through, but opt.until_result was set and the test program gave a
// non-zero code or no result. kExitRefused takes precedence: this value is assigned only while
// exit_code is still 0.
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;
constexpr u32 kSampleRate = 48000;

// CPU writes to $6000-$7FFF seen while the cartridge has no work RAM.
u32 g_work_ram_writes = 0;

// Installed as g_cpu_cycle_watch. It is handed only the kind of cycle, so the address comes from
// the machine's bus. The range is half open: $7FFF counts, $8000 does not.
void count_work_ram_write(CycleKind kind) {
    const u16 addr = g_machine.bus.cpu_addr;
    if (kind == CycleKind::Write && addr >= 0x6000 && addr < 0x8000) ++g_work_ram_writes;
}

// Prints the message and hands back the exit code, so that a check can end main with "return
// refuse(...)". After the run the value goes into exit_code instead, and the remaining outputs are
// still tried.
int refuse(const std::string& message) {
    std::fprintf(stderr, "cyc-headless: %s\n", message.c_str());
    return kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
    // Paths on the command line as UTF-8, whatever the system's code page.
    std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    // These pointers lead into the strings of args, so args must stay alive and unchanged for as
    // long as argv is used. The final null keeps the usual end mark of an argument list.
    std::vector<char*> arg_ptrs;
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    argv = arg_ptrs.data();

    HeadlessOptions opt;
    std::string error;
    switch (parse_headless_args(argc, argv, &opt, &error)) {
        case ArgsResult::Help:
            std::fputs(headless_usage(), stdout);
            return 0;
        case ArgsResult::Error:
            return refuse(error);
        case ArgsResult::Run:
            break;
    }

    // Every output's place is checked before the run, and outputs that the
    // run cannot reach are refused now rather than missed at the end.
    std::vector<std::string> outputs = {opt.screenshot, opt.hash_out, opt.ram_out, opt.vram_out,
                                        opt.wav_out,    opt.trace_out, opt.save_file};
    // A state's frame number counts completed frames. In a run of 60 frames, 0 means before the
    // first frame and 60 after the last, while 61 is refused.
    for (const auto& s : opt.save_states) {
        outputs.push_back(s.path);
        if (s.frame > opt.frames)
            return refuse(s.path + ": the state is due after frame " + std::to_string(s.frame) + ", the run has " +
                          std::to_string(opt.frames));
    }
    for (const std::string& path : outputs)
        if (!path.empty() && !output_path_usable(path, &error)) return refuse(error);
    // trace_from is the zero-based index of the frame about to run, hence >= here where the states
    // use >. With 60 frames, 59 is the last start that traces anything.
    if (!opt.trace_out.empty() && opt.trace_from >= opt.frames)
        return refuse(opt.trace_out + ": --trace-from " + std::to_string(opt.trace_from) +
                      " is past the end of the run (" + std::to_string(opt.frames) + " frames)");

    InputScript input;
    input.presses = opt.presses;
    if (!opt.input_file.empty() && !load_input_file(opt.input_file, &input.changes, &error)) return refuse(error);

    std::vector<u8> image;
    if (!read_file_bytes(opt.image, kMaxImageFileSize, &image, &error)) return refuse(error);
    // The image bytes are moved into the call, so the local vector must not be read after this
    // line.
    if (!headless_start(std::move(image), opt.prg_ram, &error)) return refuse(opt.image + ": " + error);

    // Battery save and save states, as the game program handles them.
    if (!opt.save_file.empty() && !battery_load(opt.save_file.c_str(), 0)) return kExitRefused;
    // Set before the state load below and before any state is saved, so that both work under the
    // same identity.
    headless_set_state_identity();
    HeadlessShell shell;
    if (!opt.shell_dir.empty() && !headless_shell_start(shell, opt.shell_dir, &error)) return refuse(error);
    // One buffer serves the state load here and every later save through the lambda, which
    // captures it by reference.
    char state_message[160] = {};
    if (!opt.load_state.empty() &&
        !cyc_state_load_file(opt.load_state.c_str(), state_message, sizeof state_message))
        return refuse(opt.load_state + ": " + state_message);
    // Saves each state due after exactly frames_run completed frames; several may share a frame.
    // True also covers the case that none is due. The code from refuse is dropped here because the
    // callers return kExitRefused themselves.
    auto save_states_due = [&](u32 frames_run) {
        for (const auto& s : opt.save_states) {
            if (s.frame != frames_run) continue;
            if (!cyc_state_save_file(s.path.c_str(), state_message, sizeof state_message)) {
                refuse(s.path + ": " + state_message);
                return false;
            }
        }
        return true;
    };
    // States asked for at frame 0 have to be written here, since the loop's first call already
    // passes 1.
    if (!save_states_due(0)) return kExitRefused;

    std::vector<i16> samples;
    if (!opt.wav_out.empty()) {
        if (!apu_set_output(true, kSampleRate)) return refuse("the sound output cannot be enabled");
        // Room for 48000 / 50 + 1 = 961 samples a frame, enough for a console running at 50 frames
        // a second or faster; 600 frames reserve 576,600. This only avoids reallocation, as the
        // insert in the loop can still grow the vector.
        samples.reserve(static_cast<size_t>(opt.frames) * (kSampleRate / 50 + 1));
    }

    // NROM test programs report through work RAM their headers do not
    // declare: seeing them write there explains a missing result.
    const bool watch_work_ram = opt.until_result && g_cart.wram_size == 0;
    g_work_ram_writes = 0;
    if (watch_work_ram) g_cpu_cycle_watch = count_work_ram_write;

    // The shell's frame work goes with the real frame; the frames run ahead
    // only change the picture shown.
    RunAhead run_ahead;
    run_ahead_configure(run_ahead, opt.run_ahead);
    // The lambda captures nothing, so it converts to a plain function pointer; the shell reaches
    // it through the user pointer. Both shell and shell_calls must outlive the frame loop.
    const FrameCalls shell_calls{&shell, nullptr,
                                 [](void* user) { headless_shell_frame(*static_cast<HeadlessShell*>(user)); }};
    const FrameCalls* calls = opt.shell_dir.empty() ? nullptr : &shell_calls;

    Status6000Watch watch{};
    u32 frames_run = 0;
    bool have_result = false;
    u8 result_code = 0;
    // Both clocks start after all loading. The measured time covers the whole loop, including
    // state saves and the collecting of samples.
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = platform::process_cpu_seconds();
    for (u32 frame = 0; frame < opt.frames; ++frame) {
        // The trace starts before its frame is run, so that this frame is the first one in it.
        if (frame == opt.trace_from && !opt.trace_out.empty() && !trace_start(opt.trace_out, &error))
            return refuse(error);
        u8 pad1, pad2;
        input_pads_for_frame(input, frame, &pad1, &pad2);
        run_ahead_frame(run_ahead, pad1, pad2, calls);
        frames_run = frame + 1;
        if (!save_states_due(frame + 1)) return kExitRefused;
        // Empties the sound output after each frame, in pieces of up to 4096 samples, until a read
        // returns 0.
        if (!opt.wav_out.empty()) {
            i16 chunk[4096];
            u32 n;
            while ((n = apu_read_samples(chunk, 4096)) > 0) samples.insert(samples.end(), chunk, chunk + n);
        }
        if (opt.until_result) {
            u8 status, sig[3];
            // With no status to read, the rest of this pass is skipped. Work that is due on every
            // frame therefore has to stand above this line.
            if (!peek_status6000(&status, sig)) continue;
            const Watch6000Action act = watch_status6000(&watch, frame + 1, status, sig);
            // The reset falls between two frames, so the next frame is the first to run after it.
            if (act == Watch6000Action::PressReset) machine_soft_reset();
            if (act == Watch6000Action::Finished) {
                have_result = true;
                result_code = status;
                break;
            }
        }
    }
    // Both times are taken right after the loop, so writing the output files does not count
    // towards the benchmark.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_seconds = platform::process_cpu_seconds() - cpu_start;

    g_cpu_cycle_watch = nullptr;

    // Each output below is attempted even when an earlier one failed. Every failure sets the same
    // code, so one is enough to make the program return 2.
    int exit_code = 0;
    // A result can end the run before a requested output was due.
    if (!opt.trace_out.empty() && opt.trace_from >= frames_run)
        exit_code = refuse(opt.trace_out + ": no trace written: the run ended after " + std::to_string(frames_run) +
                           " frames, before frame " + std::to_string(opt.trace_from));
    // If a result ended the run after 120 frames, a state due at 120 was written inside the loop,
    // and one due at 121 is reported here.
    for (const auto& s : opt.save_states)
        if (s.frame > frames_run)
            exit_code = refuse(s.path + ": no state written: the run ended after " + std::to_string(frames_run) +
                               " frames");
    if (!opt.trace_out.empty() && !trace_stop(&error)) exit_code = refuse(error);
    if (!opt.screenshot.empty() && !write_screenshot(opt.screenshot, &error)) exit_code = refuse(error);
    if (!opt.ram_out.empty() && !write_cpu_ram(opt.ram_out, &error)) exit_code = refuse(error);
    if (!opt.vram_out.empty() && !write_nametable_ram(opt.vram_out, &error)) exit_code = refuse(error);
    if (!opt.save_file.empty() && !battery_store(opt.save_file.c_str(), 0)) exit_code = kExitRefused;
    if (!opt.wav_out.empty() &&
        !write_file_bytes(opt.wav_out, wav_encode_mono16(samples.data(), samples.size(), kSampleRate), &error))
        exit_code = refuse(error);

    // Taken whether or not a hash file was asked for, because the last printed line shows it too.
    const u32 hash = pixel_frame_crc();
    char hash_text[16];
    std::snprintf(hash_text, sizeof hash_text, "%08X", hash);
    if (!opt.hash_out.empty()) {
        const std::string line = std::string(hash_text) + "\n";
        if (!write_file_bytes(opt.hash_out, std::vector<u8>(line.begin(), line.end()), &error))
            exit_code = refuse(error);
    }

    if (opt.until_result) {
        if (have_result) {
            std::printf("result: %u\n", result_code);
            const std::string text = peek_text6000();
            if (!text.empty()) std::printf("%s\n", text.c_str());
            if (result_code != 0 && exit_code == 0) exit_code = kExitFailed;
        } else {
            std::printf("result: none (no result after %u frames)\n", g_frame_counter);
            // The counter can only have risen if the watch was installed, that is, on a cartridge
            // without work RAM.
            if (g_work_ram_writes)
                std::printf("hint: the program wrote $6000-$7FFF, where this cartridge has no work RAM; "
                            "--prg-ram adds 8 KiB there\n");
            if (exit_code == 0) exit_code = kExitFailed;
        }
        if (watch.resets) std::printf("resets: %u\n", watch.resets);
    }
    if (opt.bench) {
        // Wall-clock figures, and the same per second of processor time, which
        // other programs on a busy machine do not disturb.
        const double real_fps = 1.0 / frame_period_seconds(g_machine.region.region);
        const double fps = seconds > 0 ? g_frame_counter / seconds : 0.0;
        const double cpu_fps = cpu_seconds > 0 ? g_frame_counter / cpu_seconds : 0.0;
        std::printf("bench: %u frames in %.3f s: %.1f fps, %.2fx real time (%.4f fps)\n", g_frame_counter, seconds,
                    fps, fps / real_fps, real_fps);
        std::printf("bench: per processor second (%.3f s): %.1f fps, %.2fx real time\n", cpu_seconds, cpu_fps,
                    cpu_fps / real_fps);
    }
    if (!opt.shell_dir.empty()) {
        // A record file that could not be written is mentioned in the summary line but leaves the
        // exit code as it is.
        const bool saved = headless_shell_finish(shell);
        for (const HeadlessShell::Unlock& u : shell.earned)
            std::printf("shell: frame %u earned %s\n", u.frame, shell.session.achievements.rows[u.row].id);
        std::printf("shell: %d achievements earned, %d of %zu held%s; %d autosaves\n", shell.unlocks,
                    earned_count(shell.session.achievements), shell.session.achievements.count,
                    saved ? "" : " (not saved: the record file could not be written)", shell.autosaves);
    }
    std::printf("frames: %u hash: %s\n", g_frame_counter, hash_text);
    return exit_code;
}
