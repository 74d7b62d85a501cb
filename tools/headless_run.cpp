// Headless runs: image loading, frames with input, run outputs.
#include "tools/headless_run.h"

#include <filesystem>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/platform.h"
#include "base/png_write.h"
#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "machine/palette.h"
#include "run/frame_loop.h"
#include "run/picture.h"
#include "run/state.h"

// Carries a headless run from image to results: it reads files, powers the console on with the
// image, and writes pictures, hashes and memory afterwards. The output functions read the shared
// g_machine and g_cart, so they describe whatever state the console is in when called, and
// headless_start has to succeed first. Failures come back as false with one line in *error that
// names the path where a file is concerned.
bool read_file_bytes(const std::string& path, size_t limit, std::vector<u8>* out, std::string* error) {
    FileError e;
    if (read_whole_file(path, limit, out, &e)) return true;
    // Open and TooLarge get their own wording; the remaining steps count as read failures.
    switch (e.step) {
        case FileStep::Open:
            *error = path + ": cannot open (" + e.text + ")";
            break;
        case FileStep::TooLarge:
            *error = path + ": too large";
            break;
        default:
            *error = path + ": cannot read (" + e.text + ")";
            break;
    }
    return false;
}

bool write_file_bytes(const std::string& path, const std::vector<u8>& bytes, std::string* error) {
    FileError e;
    if (replace_file_atomically(path, bytes.data(), bytes.size(), &e)) return true;
    *error = path + ": cannot write (" + e.text + ")";
    return false;
}

bool output_path_usable(const std::string& path, std::string* error) {
    const std::filesystem::path p = platform::path_from_utf8(path);
    // A bare name such as "out.png" has no parent path, so the current folder is checked instead.
    const std::string folder = p.has_parent_path() ? platform::utf8_of_path(p.parent_path()) : ".";
    platform::PathFacts facts;
    if (!platform::describe_path(folder, &facts) || !facts.exists) {
        *error = path + ": no folder " + folder;
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::path_from_utf8(folder), ec)) {
        *error = path + ": " + folder + " is not a folder";
        return false;
    }
    // From here the target itself is looked at. A file that does not exist yet passes the
    // remaining checks, as they ask for facts.exists.
    if (!platform::describe_path(path, &facts)) {
        *error = path + ": " + platform::last_error_text();
        return false;
    }
    // A symbolic link is let through even when it is not reported as a regular file.
    if (facts.exists && !facts.regular && !std::filesystem::is_symlink(p, ec)) {
        *error = path + ": not a regular file";
        return false;
    }
    if (facts.exists && facts.regular && !facts.writable) {
        *error = path + ": the file is read-only";
        return false;
    }
    return true;
}

bool image_add_work_ram(std::vector<u8>* image) {
    CartridgeInfo info{};
    if (!cart_describe_image(image->data(), image->size(), &info)) return false;
    // Either kind of PRG RAM, volatile or battery-backed, counts as declared and leaves the header
    // alone.
    if (info.prg_ram_size != 0 || info.prg_nvram_size != 0) return false;
    u8* h = image->data();
    // The two header formats keep the size in different bytes. In NES 2.0 the upper half of byte
    // 10 is a separate size field, so only the lower half is replaced.
    if (info.nes2)
        h[10] = static_cast<u8>((h[10] & 0xF0) | 7);  // 64 << 7 = 8192 bytes of volatile PRG RAM
    else
        h[8] = 1;  // one 8 KiB unit
    return true;
}

bool headless_start(std::vector<u8> image, bool add_work_ram, std::string* error) {
    // The result is ignored on purpose of control flow: an image that already has RAM runs
    // unchanged, and a malformed one is refused by the load below. The change touches this
    // function's own copy of the image.
    if (add_work_ram) image_add_work_ram(&image);
    if (!cart_load_image(image.data(), image.size())) {
        *error = "cannot load selected ROM (invalid or unsupported cartridge)";
        return false;
    }
    // Power-on follows a successful load, and the counter restarts so that frame numbers count
    // from this moment.
    machine_power_on();
    cyc_reset_dispatch();
    g_frame_counter = 0;
    return true;
}

u32 pixel_frame_crc() {
    // Static to keep a large buffer off the stack, so calls must not overlap.
    static u8 bytes[kScreenWidth * kScreenHeight * 2];
    const PixelFrame& f = g_machine.pixels;
    // Splitting by shifts fixes the byte order whatever the host's is: 0x0123 is stored as 23 01,
    // and the CRC is the same on every machine.
    for (size_t i = 0; i < f.size(); ++i) {
        bytes[2 * i] = static_cast<u8>(f[i]);
        bytes[2 * i + 1] = static_cast<u8>(f[i] >> 8);
    }
    return crc32_bytes(bytes, sizeof bytes);
}

std::vector<u8> png_encode_frame(const PixelFrame& frame, const u32* palette) {
    std::vector<u32> argb(frame.size());
    convert_pixel_frame(frame.data(), palette, argb.data(), static_cast<int>(frame.size()));
    std::vector<u8> png;
    encode_png_rgb(argb.data(), kScreenWidth, kScreenHeight, &png);
    return png;
}

bool write_screenshot(const std::string& path, std::string* error) {
    const std::vector<u8> png = png_encode_frame(g_machine.pixels, system_palette());
    if (png.empty()) {
        *error = path + ": cannot encode the picture";
        return false;
    }
    return write_file_bytes(path, png, error);
}

bool write_cpu_ram(const std::string& path, std::string* error) {
    const u8* ram = g_machine.bus.ram;
    // sizeof names the member array; on the local pointer it would give a pointer's size.
    return write_file_bytes(path, std::vector<u8>(ram, ram + sizeof g_machine.bus.ram), error);
}

bool write_nametable_ram(const std::string& path, std::string* error) {
    // The size follows the loaded cartridge, not the whole nametable buffer.
    const size_t size = g_cart.info.four_screen ? 4096 : 2048;
    const u8* nt = g_machine.ppu.nametable;
    return write_file_bytes(path, std::vector<u8>(nt, nt + size), error);
}

void headless_set_state_identity() {
    const GameModule& m = game_module();
    cyc_state_set_program_identity(m.metadata_hash, m.name);
    cyc_state_install_default_host_section();
}
