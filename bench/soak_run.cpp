// Soak run: long emulated play of the stand-in cartridge with random input,
// the way a player who never stops would use it. Every few hundred frames a
// state is saved, loaded back and saved again (the two images must agree);
// every few emulated minutes the battery save is written and read back. At
// the end it reports the frames run, the states round-tripped, the battery
// writes and the resident memory at start and end.
//
//   soak_run [--minutes N] IMAGE      (N emulated minutes, default 60)
//
// The hour is a manual run (it is no test: minutes of processor time); CI
// runs one emulated minute under the sanitizers. Exit code 0 when every
// round trip held, 1 otherwise, 2 for bad arguments or an unusable image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "run/battery.h"
#include "run/frame_loop.h"
#include "run/state.h"

namespace {

constexpr u32 kStateEveryFrames = 300;
constexpr u32 kBatteryEveryFrames = 3 * 60 * 60;  // about three emulated minutes

// Resident memory in KiB, from the kernel's count of resident pages.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long total = 0, resident = 0;
    if (!(statm >> total >> resident)) return -1;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A fixed-seed generator: the same run every time.
struct Random {
    u64 s = 0x9E3779B97F4A7C15ull;
    u32 next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<u32>(s >> 16);
    }
};

std::vector<u8> save_state(bool* ok) {
    u8* image = nullptr;
    size_t length = 0;
    char message[160] = {};
    if (!cyc_state_save(&image, &length, message, sizeof message)) {
        std::fprintf(stderr, "soak: save failed: %s\n", message);
        *ok = false;
        return {};
    }
    std::vector<u8> out(image, image + length);
    std::free(image);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 60;
    const char* image_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::atof(argv[++i]);
        else
            image_path = argv[i];
    }
    if (!image_path || minutes <= 0) {
        std::fprintf(stderr, "usage: soak_run [--minutes N] IMAGE\n");
        return 2;
    }
    std::ifstream in(image_path, std::ios::binary);
    const std::vector<u8> image((std::istreambuf_iterator<char>(in)), {});
    if (image.empty() || !cart_load_image(image.data(), image.size()) || cart_battery_size(0) == 0) {
        std::fprintf(stderr, "soak: %s is not a cartridge with a battery save\n", image_path);
        return 2;
    }
    char dir[] = "/tmp/cyc_soak_XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("soak: no scratch folder");
        return 2;
    }
    const std::string battery = std::string(dir) + "/soak.sav";

    cyc_state_set_program_identity(0, "soak");
    cyc_state_install_default_host_section();
    machine_power_on();
    const long rss_start = resident_kib();

    const u32 frames = static_cast<u32>(minutes * 60 * 60.0988);
    Random rng;
    u8 pad = 0;
    u32 hold = 0;
    u32 states = 0, battery_writes = 0;
    bool ok = true;
    for (u32 frame = 1; frame <= frames && ok; ++frame) {
        // Buttons held for a random few frames; now and then nothing at all.
        if (hold == 0) {
            pad = (rng.next() % 4 == 0) ? 0 : static_cast<u8>(rng.next());
            hold = 4 + rng.next() % 40;
        }
        --hold;
        cyc_run_frame_with_pads(pad, 0);

        if (frame % kStateEveryFrames == 0) {
            const std::vector<u8> first = save_state(&ok);
            char message[160] = {};
            if (ok && !cyc_state_load(first.data(), first.size(), message, sizeof message)) {
                std::fprintf(stderr, "soak: frame %u: own state refused: %s\n", frame, message);
                ok = false;
            }
            if (ok && save_state(&ok) != first) {
                std::fprintf(stderr, "soak: frame %u: a loaded state saves differently\n", frame);
                ok = false;
            }
            states += ok;
        }
        if (frame % kBatteryEveryFrames == 0) {
            if (!battery_store(battery.c_str(), 0) || !battery_load(battery.c_str(), 0)) {
                std::fprintf(stderr, "soak: frame %u: battery save round trip failed\n", frame);
                ok = false;
            }
            battery_writes += ok;
        }
    }
    // The program writes the battery save when the player quits, too.
    if (ok && (!battery_store(battery.c_str(), 0) || !battery_load(battery.c_str(), 0))) {
        std::fprintf(stderr, "soak: the closing battery save round trip failed\n");
        ok = false;
    }
    battery_writes += ok;
    const long rss_end = resident_kib();
    ::unlink(battery.c_str());
    ::rmdir(dir);
    std::printf("soak: %u frames (%.1f emulated minutes), %u states round-tripped, %u battery writes\n",
                g_frame_counter, g_frame_counter / (60 * 60.0988), states, battery_writes);
    std::printf("soak: resident memory %ld KiB at start, %ld KiB at end\n", rss_start, rss_end);
    return ok ? 0 : 1;
}
