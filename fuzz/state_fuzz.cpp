// libFuzzer target: save-state images and battery save files never crash the
// loaders, a refused state leaves the machine as it was, and an accepted
// state runs: a few frames after every accepted load must end (a state
// machine that never returns shows up as libFuzzer's timeout).
//
// An input is either a whole state image (it starts with the state's magic)
// or a list of edits to the fixture's own state: four bytes each, a record
// (CPU, bus, extra lines, PPU registers, APU, board registers and slots,
// host), an offset in it and the byte to put there. Edits reach the few
// hundred bytes whose values the machine trusts far faster than mutations of
// a 300 KiB image would.
//
// Built with -DCYC_FUZZ=ON (clang), the console and the cartridge compiled in
// with coverage. The same program writes its seed corpus when started as
// `state_fuzz --write-seeds DIR`.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "run/battery.h"
#include "run/frame_loop.h"
#include "run/state.h"

namespace {

// A small MMC1 image with CHR RAM and 8 KiB of battery work RAM. Its program
// keeps every DMA and interrupt path busy: the DMC plays a looping sample
// (its fetches halt the CPU), rendering is on, and each NMI starts an OAM DMA.
//
//   C000 SEI / CLD / LDX #$FF / TXS
//   C005 LDA #$4F / STA $4010     DMC: loop, fastest rate
//   C00A LDA #$00 / STA $4012     sample at $C000
//   C00F LDA #$01 / STA $4013     17 bytes
//   C014 LDA #$10 / STA $4015     DMC on
//   C019 LDA #$1E / STA $2001     rendering on
//   C01E NOP x5
//   C023 loop: LDA #$80 / STA $2000 (NMI on, again after the PPU's warm-up)
//        INC $10 / JMP loop
//   C040 NMI: PHA / LDA #$02 / STA $4014 / PLA / RTI
//   C050 IRQ: RTI
std::vector<u8> fixture_image() {
    std::vector<u8> img(16 + 32768, 0xEA);
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x12, 0x00, 1, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(img.data(), header, 16);
    u8* bank = img.data() + 16 + 0x4000;  // $C000, the fixed bank at power-on
    const u8 reset[] = {0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0xA9, 0x4F, 0x8D, 0x10, 0x40, 0xA9, 0x00, 0x8D,
                        0x12, 0x40, 0xA9, 0x01, 0x8D, 0x13, 0x40, 0xA9, 0x10, 0x8D, 0x15, 0x40, 0xA9,
                        0x1E, 0x8D, 0x01, 0x20, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xA9, 0x80, 0x8D, 0x00,
                        0x20, 0xE6, 0x10, 0x4C, 0x23, 0xC0};
    const u8 nmi[] = {0x48, 0xA9, 0x02, 0x8D, 0x14, 0x40, 0x68, 0x40};
    std::memcpy(bank, reset, sizeof reset);
    std::memcpy(bank + 0x40, nmi, sizeof nmi);
    bank[0x50] = 0x40;
    const u8 vectors[] = {0x40, 0xC0, 0x00, 0xC0, 0x50, 0xC0};
    std::memcpy(bank + 0x3FFA, vectors, sizeof vectors);
    return img;
}

std::vector<u8> g_reference;  // the machine in the middle of an OAM DMA, as a state
std::string g_scratch_dir;    // private to this run: the battery file lives here
std::string g_battery_path;

u32 get32(const std::vector<u8>& s, size_t at) {
    return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<u32>(s[at + 3]) << 24;
}

// The parts of the reference state that edits reach.
struct EditRegion {
    char tag[5];
    u32 start;   // in the section's payload
    u32 length;
    size_t at = 0;  // in g_reference, found at set-up
};
EditRegion g_regions[] = {
    {"CPU ", 0, sizeof(CpuRegs)},
    {"HW  ", 0, offsetof(BusState, ram)},
    {"TIME", 0, sizeof(ExtraLines)},
    {"PPU ", 0, offsetof(Ppu, oam)},
    {"APU ", 0, sizeof(Apu)},
    {"CART", 0, offsetof(Cartridge, info)},  // sizes, bank slots
    {"CART", offsetof(Cartridge, wram_size), offsetof(Cartridge, prg_ram) - offsetof(Cartridge, wram_size)},
    {"CART", offsetof(Cartridge, wram_mapped), sizeof(Cartridge) - offsetof(Cartridge, wram_mapped)},
    {"HOST", 0, 40},
};

void find_regions() {
    for (EditRegion& r : g_regions) {
        for (size_t pos = 32; pos + 8 <= g_reference.size(); pos += 8 + get32(g_reference, pos + 4)) {
            if (std::memcmp(&g_reference[pos], r.tag, 4) == 0) {
                r.at = pos + 8 + r.start;
                break;
            }
        }
        if (!r.at) std::abort();
    }
}

void remove_scratch() {
    if (!g_battery_path.empty()) ::unlink(g_battery_path.c_str());
    if (!g_scratch_dir.empty()) ::rmdir(g_scratch_dir.c_str());
}

void set_up() {
    const auto img = fixture_image();
    if (!cart_load_image(img.data(), img.size())) std::abort();
    cyc_state_set_program_identity(0x698012C1u, "dusk-abbey");
    cyc_state_install_default_host_section();
    machine_power_on();
    for (int i = 0; i < 8; ++i) cyc_run_frame();
    // The fixture must do what it is there for.
    bool in_dma = false;
    for (int i = 0; i < 200000 && !in_dma; ++i) {
        cyc_step();
        in_dma = g_machine.apu.oam_dma != 0;
    }
    if (!in_dma || !g_machine.apu.dmc_playing || !g_machine.ppu.nmi_enable) std::abort();
    u8* image = nullptr;
    size_t length = 0;
    if (!cyc_state_save(&image, &length, nullptr, 0)) std::abort();
    g_reference.assign(image, image + length);
    std::free(image);
    find_regions();

    char dir[] = "/tmp/cyc_state_fuzz_XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    g_scratch_dir = dir;
    g_battery_path = g_scratch_dir + "/battery.sav";
    std::atexit(remove_scratch);
}

bool write_file(const std::string& path, const u8* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The input as a state image: itself, or the reference with its edits.
std::vector<u8> state_of_input(const u8* data, size_t size) {
    if (size >= 8 && std::memcmp(data, "CYCSTATE", 8) == 0) return std::vector<u8>(data, data + size);
    std::vector<u8> s = g_reference;
    constexpr size_t kRegionCount = sizeof g_regions / sizeof g_regions[0];
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const EditRegion& r = g_regions[data[i] % kRegionCount];
        s[r.at + (data[i + 1] | data[i + 2] << 8) % r.length] = data[i + 3];
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    set_up();
    if (*argc == 3 && std::strcmp((*argv)[1], "--write-seeds") == 0) {
        const std::string dir = (*argv)[2];
        const u8 one_edit[4] = {4, 0x55, 0x00, 0x01};  // an APU byte, to a value the machine could hold
        bool ok = write_file(dir + "/state.bin", g_reference.data(), g_reference.size()) &&
                  write_file(dir + "/short.bin", g_reference.data(), 64) &&
                  write_file(dir + "/edit.bin", one_edit, sizeof one_edit);
        // Per record: its first and last reachable bytes (edit offsets are
        // 16-bit) at both extremes, so mutations start at the edges of every
        // record rather than finding them one edit at a time.
        constexpr size_t kRegionCount = sizeof g_regions / sizeof g_regions[0];
        for (size_t r = 0; r < kRegionCount; ++r) {
            const u32 last = (g_regions[r].length < 0x10000 ? g_regions[r].length : 0x10000) - 1;
            std::vector<u8> edits;
            for (const u32 offset : {0u, last / 2, last})
                for (const u8 value : {u8{0x00}, u8{0xFF}})
                    edits.insert(edits.end(), {static_cast<u8>(r), static_cast<u8>(offset), static_cast<u8>(offset >> 8),
                                               value});
            ok = ok && write_file(dir + "/edges_" + std::to_string(r) + ".bin", edits.data(), edits.size());
        }
        // A battery save of exactly the work RAM's size is the one size the
        // battery loader accepts; as edits it touches every record at once.
        std::vector<u8> battery(cart_battery_size(0));
        for (size_t i = 0; i < battery.size(); ++i) battery[i] = static_cast<u8>(i * 37 + (i >> 8));
        ok = ok && !battery.empty() && write_file(dir + "/battery.bin", battery.data(), battery.size());
        std::exit(ok ? 0 : 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const std::vector<u8> state = state_of_input(data, size);
    const u16 pc = g_machine.cpu.pc;
    const u8 ram0 = g_machine.bus.ram[0x10];
    char message[160];
    if (!cyc_state_load(state.data(), state.size(), message, sizeof message)) {
        // Refused: nothing may have changed.
        if (g_machine.cpu.pc != pc || g_machine.bus.ram[0x10] != ram0) std::abort();
    } else {
        // Accepted: the machine must run from it, through NMIs, OAM DMAs and
        // DMC fetches.
        for (int i = 0; i < 3; ++i) cyc_run_frame();
        if (!cyc_state_load(g_reference.data(), g_reference.size(), nullptr, 0)) std::abort();
    }

    // The same bytes as a battery save file. The loader's message for a
    // wrong size is expected nearly every time: it goes nowhere, while
    // libFuzzer's and the sanitizers' reports keep the real standard error.
    if (write_file(g_battery_path, data, size)) {
        static const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int saved = ::dup(2);
        std::fflush(stderr);
        ::dup2(quiet, 2);
        const bool loaded = battery_load(g_battery_path.c_str(), 0);
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        if (loaded != (size == cart_battery_size(0))) std::abort();
    }
    return 0;
}
