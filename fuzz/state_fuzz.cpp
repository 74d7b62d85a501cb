// libFuzzer target: save-state images and battery save files never crash the
// loaders, and a refused state leaves the machine as it was.
//
// Built with -DCYC_FUZZ=ON (clang). The same program writes its seed corpus
// when started as `state_fuzz --write-seeds DIR`.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "run/battery.h"
#include "run/frame_loop.h"
#include "run/state.h"

namespace {

// A small MMC1 image with CHR RAM and 8 KiB of battery work RAM, running an
// endless loop, so that every section of a state is present.
std::vector<u8> fixture_image() {
    std::vector<u8> img(16 + 32768, 0xEA);
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x12, 0x00, 1, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(img.data(), header, 16);
    u8* prg = img.data() + 16;
    const u8 loop[] = {0xE6, 0x10, 0x4C, 0x00, 0xC0};  // $C000: INC $10 ; JMP $C000
    std::memcpy(prg + 0x4000, loop, sizeof loop);
    for (int v = 0x7FFA; v < 0x8000; v += 2) {
        prg[v] = 0x00;
        prg[v + 1] = 0xC0;
    }
    return img;
}

std::vector<u8> g_reference;  // the machine right after set-up, as a state
std::string g_battery_path;

void set_up() {
    const auto img = fixture_image();
    if (!cart_load_image(img.data(), img.size())) std::abort();
    cyc_state_set_program_identity(0x698012C1u, "dusk-abbey");
    cyc_state_install_default_host_section();
    machine_power_on();
    for (int i = 0; i < 1000; ++i) cyc_step();
    u8* image = nullptr;
    size_t length = 0;
    if (!cyc_state_save(&image, &length, nullptr, 0)) std::abort();
    g_reference.assign(image, image + length);
    std::free(image);
    g_battery_path = "/tmp/cyc_state_fuzz_" + std::to_string(::getpid()) + ".sav";
}

bool write_file(const std::string& path, const u8* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    set_up();
    if (*argc == 3 && std::strcmp((*argv)[1], "--write-seeds") == 0) {
        const std::string dir = (*argv)[2];
        const bool ok = write_file(dir + "/state.bin", g_reference.data(), g_reference.size()) &&
                        write_file(dir + "/short.bin", g_reference.data(), 64);
        std::exit(ok ? 0 : 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const u16 pc = g_machine.cpu.pc;
    const u8 ram0 = g_machine.bus.ram[0x10];
    char message[160];
    if (!cyc_state_load(data, size, message, sizeof message)) {
        // Refused: nothing may have changed.
        if (g_machine.cpu.pc != pc || g_machine.bus.ram[0x10] != ram0) std::abort();
    } else {
        // Accepted: the machine must run from it.
        for (int i = 0; i < 200; ++i) cyc_step();
        cyc_state_load(g_reference.data(), g_reference.size(), nullptr, 0);
    }

    // The same bytes as a battery save file.
    if (write_file(g_battery_path, data, size)) {
        if (battery_load(g_battery_path.c_str(), 0) != (size == cart_battery_size(0))) std::abort();
    }
    return 0;
}
