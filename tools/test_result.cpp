// Reading test programs' result reports from the machine.
#include "tools/test_result.h"

#include <cctype>

#include "cartridge/cartridge.h"
#include "machine/machine.h"

// Extracts a test program's outcome from the machine's memory. For the $6000 protocol,
// peek_status6000 fetches the bytes, decode_status6000 classifies them and watch_status6000
// carries the state from frame to frame. For programs that stop, machine_in_final_loop fetches the
// instruction at the program counter and is_final_loop judges it. For screen reports,
// machine_screen_text produces rows that the search, CRC and summary functions take as input.
Status6000 decode_status6000(u8 status, const u8 signature[3]) {
    if (signature[0] != 0xDE || signature[1] != 0xB0 || signature[2] != 0x61) return Status6000::Absent;
    if (status == 0x80) return Status6000::Running;
    if (status == 0x81) return Status6000::ResetRequest;
    return Status6000::Result;
}

Watch6000Action watch_status6000(Status6000Watch* w, u32 frame, u8 status, const u8 signature[3]) {
    switch (decode_status6000(status, signature)) {
        case Status6000::Absent:
            return Watch6000Action::None;
        case Status6000::Running:
            w->seen_running = true;
            // Back to running means the last request is over, so a later $81 counts as a new one.
            w->reset_answered = false;
            return Watch6000Action::None;
        case Status6000::ResetRequest:
            w->seen_running = true;
            if (w->reset_answered) return Watch6000Action::None;  // still the request already answered
            if (!w->reset_pending) {
                w->reset_pending = true;
                // A request first seen at frame 100 is answered by the call for frame 106. Later
                // calls with $81 keep this frame and do not push it back.
                w->reset_frame = frame + kResetDelayFrames;
            }
            if (frame < w->reset_frame) return Watch6000Action::None;
            w->reset_pending = false;
            w->reset_answered = true;
            ++w->resets;
            return Watch6000Action::PressReset;
        case Status6000::Result:
            return w->seen_running ? Watch6000Action::Finished : Watch6000Action::None;
    }
    return Watch6000Action::None;
}

// On false the outputs may be partly written, so callers must not rely on them.
bool peek_status6000(u8* status, u8 signature[3]) {
    if (!bus_peek(0x6000, status)) return false;
    for (int i = 0; i < 3; ++i)
        if (!bus_peek(static_cast<u16>(0x6001 + i), &signature[i])) return false;
    return true;
}

std::string peek_text6000() {
    std::string text;
    // The text ends at a zero byte, at an unreadable address or after $7FFF.
    for (u32 a = 0x6004; a < 0x8000; ++a) {
        u8 c;
        if (!bus_peek(static_cast<u16>(a), &c) || c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    const size_t first = text.find_first_not_of("\n ");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of("\n ");
    return text.substr(first, last - first + 1);
}

bool is_final_loop(u16 pc, u8 opcode, u8 lo, u8 hi, bool i_flag, bool nmi_enabled) {
    // At pc $C123 the bytes 4C 23 C1 match: $23 | $C1 << 8 is $C123, the jump's own address.
    return opcode == 0x4C && static_cast<u16>(lo | hi << 8) == pc && i_flag && !nmi_enabled;
}

bool machine_in_final_loop() {
    const u16 pc = g_machine.cpu.pc;
    u8 b[3];
    for (int i = 0; i < 3; ++i) {
        const u16 a = static_cast<u16>(pc + i);
        // The 2 KiB of RAM repeat up to $1FFF, so $0801 reads ram[1].
        if (a < 0x2000)
            b[i] = g_machine.bus.ram[a & 0x7FF];
        else if (!bus_peek(a, &b[i]))
            return false;
    }
    return is_final_loop(pc, b[0], b[1], b[2], g_machine.cpu.i != 0, g_machine.ppu.nmi_enable != 0);
}

std::vector<std::string> nametable_text(const u8* nametable, size_t size) {
    std::vector<std::string> rows;
    // The 30 rows use 960 bytes of a page; its last 64 are attributes, not tiles, and are skipped.
    for (size_t page = 0; page + 1024 <= size; page += 1024) {
        for (size_t row = 0; row < 30; ++row) {
            std::string line(32, ' ');
            for (size_t col = 0; col < 32; ++col) {
                const u8 t = nametable[page + row * 32 + col];
                if (t >= 0x20 && t < 0x7F) line[col] = static_cast<char>(t);
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            rows.push_back(std::move(line));
        }
    }
    return rows;
}

std::vector<std::string> machine_screen_text() {
    const bool four = g_cart.info.four_screen != 0;
    return nametable_text(g_machine.ppu.nametable, four ? 4096 : 2048);
}

bool screen_has(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

std::vector<u32> screen_hex8(const std::vector<std::string>& rows) {
    std::vector<u32> found;
    for (const std::string& r : rows) {
        size_t i = 0;
        while (i < r.size()) {
            size_t j = i;
            while (j < r.size() && std::isxdigit(static_cast<unsigned char>(r[j]))) ++j;
            // The run must be exactly 8 long: nine digits in a row give nothing, rather than their
            // first eight.
            if (j - i == 8) found.push_back(static_cast<u32>(std::stoul(r.substr(i, 8), nullptr, 16)));
            // Steps past the whole run, or by one character where there was none, so the loop
            // always advances.
            i = j == i ? i + 1 : j;
        }
    }
    return found;
}

std::string screen_summary(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows) {
        size_t b = r.find_first_not_of(' ');
        if (b == std::string::npos) continue;
        if (!out.empty()) out += " | ";
        out += r.substr(b);
    }
    return out;
}
