// nestest in its automatic mode (entered at $C000) against its reference
// log: PC, A, X, Y, P, SP and the cycle count before every instruction, over
// the documented and the undocumented opcode sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "tests/support/flat_cart.h"
#include "machine/cpu.h"
#include "machine/machine.h"

namespace {

const std::string kRom = std::string(CYC_TESTROMS) + "/other/nestest.nes";
const std::string kLog = std::string(CYC_TESTROMS) + "/other/nestest.log";

u8 s_prg[0x8000];
u8 s_chr[0x2000];

// The fields this test compares, in one string: "C000 A:00 X:00 Y:00 P:24 SP:FD CYC:7".
std::string log_fields(const std::string& line) {
    auto field = [&](const char* key, size_t len) {
        const size_t at = line.find(key);
        return at == std::string::npos ? std::string("?") : line.substr(at + std::strlen(key), len);
    };
    const size_t cyc = line.find("CYC:");
    const std::string cycles = cyc == std::string::npos ? "?" : line.substr(cyc + 4);
    return line.substr(0, 4) + " A:" + field("A:", 2) + " X:" + field("X:", 2) + " Y:" + field("Y:", 2) +
           " P:" + field("P:", 2) + " SP:" + field("SP:", 2) + " CYC:" + cycles;
}

std::vector<std::string> s_expected;
size_t s_next = 0;
u64 s_cycle_base = 0;
bool s_mismatch = false;
std::string s_got;

void compare_with_log() {
    if (s_mismatch || s_next >= s_expected.size()) return;
    const CpuRegs& c = g_machine.cpu;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04X A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu", c.pc, c.a, c.x, c.y,
                  cpu_status(false), c.s, static_cast<unsigned long long>(g_machine.bus.cycles - s_cycle_base));
    if (s_expected[s_next] != buf) {
        s_mismatch = true;
        s_got = buf;
        return;
    }
    ++s_next;
}

}  // namespace

TEST(Nestest, MatchesReferenceLog) {
    std::ifstream rom(kRom, std::ios::binary);
    std::ifstream log(kLog);
    if (!rom || !log) GTEST_SKIP() << "nestest.nes or nestest.log not found in " << CYC_TESTROMS;

    const std::vector<u8> image((std::istreambuf_iterator<char>(rom)), std::istreambuf_iterator<char>());
    ASSERT_GE(image.size(), 16u + 0x4000 + 0x2000);
    ASSERT_EQ(std::memcmp(image.data(), "NES\x1A", 4), 0);
    ASSERT_EQ(image[4], 1) << "one 16 KiB PRG bank";

    // NROM-128: the 16 KiB PRG answers at $8000 and again at $C000.
    std::memcpy(s_prg, image.data() + 16, 0x4000);
    std::memcpy(s_prg + 0x4000, image.data() + 16, 0x4000);
    std::memcpy(s_chr, image.data() + 16 + 0x4000, 0x2000);
    install_flat_cart(s_prg, sizeof s_prg, s_chr, sizeof s_chr, FlatChr::Rom);
    machine_power_on();

    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) s_expected.push_back(log_fields(line));
    }
    ASSERT_FALSE(s_expected.empty());

    // The reset sequence leaves S = $FD and I set; nestest's log counts the
    // 7 cycles of that sequence, not the idle cycle before it.
    cpu_step();
    ASSERT_EQ(g_machine.cpu.s, 0xFD);
    ASSERT_EQ(cpu_status(false), 0x24);
    s_cycle_base = g_machine.bus.cycles - 7;
    g_machine.cpu.pc = 0xC000;  // automatic mode

    g_cpu_trace = compare_with_log;
    for (long steps = 0; s_next < s_expected.size() && !s_mismatch && steps < 100000; ++steps) cpu_step();
    g_cpu_trace = nullptr;

    std::printf("nestest: %zu of %zu log lines match\n", s_next, s_expected.size());
    EXPECT_FALSE(s_mismatch) << "first difference at log line " << s_next + 1 << "\n  expected "
                             << s_expected[s_next] << "\n  got      " << s_got;
    EXPECT_EQ(s_next, s_expected.size());
}
