// Hook sites: the plugin registry, the start-up check against the declared
// sites, the content check, and plugins that replace, move or decline a
// routine of a small synthetic program run through the frame loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"

namespace {

// A callback gets the hooked address and returns nonzero if it has done the routine's work, 0 to
// decline. The tests that use these two only register them and compare the pointers; nothing
// dispatches to them.
int always_handle(u16) { return 1; }
int never_handle(u16) { return 0; }

// The registry is shared by the whole process. Clearing it on both sides gives each test zero
// registrations to start with and leaves no pointers to a test's names behind.
struct HookTest : testing::Test {
    void SetUp() override { cyc_mod_clear_hooks(); }
    void TearDown() override { cyc_mod_clear_hooks(); }
};

// ---------------------------------------------------------------------------
// Registry.

TEST_F(HookTest, RegistryRules) {
    // A refused registration must not take up a slot, which the count of 0 below confirms.
    EXPECT_FALSE(cyc_mod_register_hook(nullptr, 0x9000, &always_handle));
    EXPECT_FALSE(cyc_mod_register_hook("", 0x9000, &always_handle));
    EXPECT_FALSE(cyc_mod_register_hook("a", 0x9000, nullptr));
    EXPECT_EQ(cyc_mod_hook_count(), 0u);

    EXPECT_TRUE(cyc_mod_register_hook("a", 0x9000, &always_handle));
    // The name is the key: repeating a registration with equal values succeeds, while a different
    // address or callback under the same name is refused and leaves the first one as it was.
    EXPECT_TRUE(cyc_mod_register_hook("a", 0x9000, &always_handle));   // the same again adds nothing
    EXPECT_FALSE(cyc_mod_register_hook("a", 0x9001, &always_handle));  // another address
    EXPECT_FALSE(cyc_mod_register_hook("a", 0x9000, &never_handle));   // another callback
    EXPECT_EQ(cyc_mod_hook_count(), 1u);

    HookRegistration info{};
    ASSERT_TRUE(cyc_mod_hook_info(0, &info));
    EXPECT_STREQ(info.name, "a");
    EXPECT_EQ(info.address, 0x9000);
    EXPECT_FALSE(info.enabled);  // off when registered
    EXPECT_EQ(info.callback, &always_handle);
    // Valid indexes run from 0 to the count less one, so with one registration index 1 is already
    // out of range.
    EXPECT_FALSE(cyc_mod_hook_info(1, &info));

    EXPECT_FALSE(cyc_mod_enable_hook("b", true));
    EXPECT_TRUE(cyc_mod_enable_hook("a", true));
    // Enabling is a state and not a counter: after two calls the enabled count is 1, and a single
    // disable would be enough.
    EXPECT_TRUE(cyc_mod_enable_hook("a", true));
    EXPECT_EQ(cyc_mod_enabled_hook_count(), 1u);
    ASSERT_TRUE(cyc_mod_hook_info(0, &info));
    EXPECT_TRUE(info.enabled);
    EXPECT_TRUE(cyc_mod_enable_hook("a", false));
    EXPECT_TRUE(cyc_mod_enable_hook("a", false));
    EXPECT_EQ(cyc_mod_enabled_hook_count(), 0u);

    // Names are kept by reference; each needs storage of its own.
    static std::vector<std::string> names;
    // Static storage keeps the strings alive until TearDown has cleared the registry. The clear
    // lets the test run repeatedly in one process.
    names.clear();
    names.reserve(kMaxHookRegistrations);
    // Starts at 1 because "a" already holds a slot; the names pushed here fill exactly the rest.
    for (u32 i = 1; i < kMaxHookRegistrations; ++i) names.push_back("plugin." + std::to_string(i));
    for (const std::string& n : names) EXPECT_TRUE(cyc_mod_register_hook(n.c_str(), 0x8000, &never_handle));
    EXPECT_EQ(cyc_mod_hook_count(), kMaxHookRegistrations);
    // With the table full a new name is refused, but the lookup of a known name has to come before
    // the test for space, as the next line shows.
    EXPECT_FALSE(cyc_mod_register_hook("one.too.many", 0x8000, &never_handle));
    EXPECT_TRUE(cyc_mod_register_hook("plugin.5", 0x8000, &never_handle));  // an existing one still answers
}

// ---------------------------------------------------------------------------
// Start-up check.

struct Registration {
    const char* name;
    u16 address;
    bool enabled;
};

// One set of registrations with the outcome of the check: its result, the complete report text and
// whether hooks are active afterwards.
struct CheckCase {
    const char* what;
    std::vector<Registration> registrations;
    bool ok;
    std::string report;
    bool active;
};

// Closes each failing report once, after the lines about single plugins or sites.
const std::string kFinalLine =
    "[cyc hooks] a mod plugin is registered for a hook site this program does not declare; fix game.toml "
    "[[mod_function_hook]] or the plugin\n";

TEST_F(HookTest, StartUpCheck) {
    // The second site has no name and is matched by address alone. The checksums stay 0 and the
    // check still passes, because the routine's bytes are compared at dispatch and not here.
    const HookSite sites[] = {
        {"site.a", 0x9000, 16, 0, 0},
        {nullptr, 0xA000, 16, 0, 0},
        {"site.c", 0xB000, 16, 0, 0},
    };
    // One more than the 8 plugins a site can take. The site has no name, hence the two spaces
    // before $A000 in the expected report.
    static const char* const nine[] = {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
    std::vector<Registration> nine_at_a000;
    for (const char* n : nine) nine_at_a000.push_back({n, 0xA000, true});

    // One wrong registration switches everything off: in the "stray" row site.a is correct and
    // enabled, yet hooks are not active. A wrong address can give two lines, one for the name
    // declared elsewhere and one for the undeclared address. At $A000 only the first appears,
    // since that address is declared.
    const CheckCase cases[] = {
        {"named site, enabled", {{"site.a", 0x9000, true}}, true, "", true},
        {"named site, not enabled", {{"site.a", 0x9000, false}}, true, "", false},
        {"unnamed site matches by address", {{"anything", 0xA000, true}}, true, "", true},
        {"one byte after the declared address",
         {{"site.a", 0x9001, true}},
         false,
         "[cyc hooks] plugin site.a registered at $9001, but game.toml declares that site at $9000\n"
         "[cyc hooks] plugin site.a registered at $9001: this program declares no such [[mod_function_hook]] site "
         "(game.toml)\n" +
             kFinalLine,
         false},
        {"unknown name at an undeclared address",
         {{"site.a", 0x9000, true}, {"stray", 0xC000, false}},
         false,
         "[cyc hooks] plugin stray registered at $C000: this program declares no such [[mod_function_hook]] site "
         "(game.toml)\n" +
             kFinalLine,
         false},
        {"a site's name at an unnamed site's address",
         {{"site.c", 0xA000, true}},
         false,
         "[cyc hooks] plugin site.c registered at $A000, but game.toml declares that site at $B000\n" + kFinalLine,
         false},
        {"nine plugins at one site",
         nine_at_a000,
         false,
         "[cyc hooks] more than 8 plugins at site  $A000\n" + kFinalLine,
         false},
        {"no registrations", {}, true, "", false},
    };
    for (const CheckCase& c : cases) {
        cyc_mod_clear_hooks();
        for (const Registration& r : c.registrations) {
            ASSERT_TRUE(cyc_mod_register_hook(r.name, r.address, &never_handle)) << c.what;
            // Enabled before the check, because the check works out g_hooks.active: the first two
            // rows differ only in this.
            if (r.enabled) cyc_mod_enable_hook(r.name, true);
        }
        // Old text must not survive: a check that succeeds has to leave the report empty.
        std::string report = "stale";
        EXPECT_EQ(cyc_mod_check_hook_sites(sites, 3, &report), c.ok) << c.what;
        EXPECT_EQ(report, c.report) << c.what;
        EXPECT_EQ(g_hooks.active, c.active) << c.what;
        EXPECT_EQ(g_hooks.sites_valid, c.ok) << c.what;
        // The site map marks exactly the declared addresses, whatever the outcome.
        g_machine.cpu = {};
        // -1 lies outside the 16-bit addresses, so no site is suppressed. This and the cleared CPU
        // latches leave the site map alone to decide the answers below.
        g_hooks.suppressed = -1;
        for (u32 a : {0x9000u, 0xA000u, 0xB000u}) EXPECT_TRUE(hook_is_point(u16(a))) << c.what;
        // The direct neighbours show that a site covers its entry address and not its 16 bytes.
        // $C000 stays unmarked even in the row that registers a plugin there, because the map
        // follows the declarations.
        for (u32 a : {0x8FFFu, 0x9001u, 0xA001u, 0xC000u, 0x0000u}) EXPECT_FALSE(hook_is_point(u16(a))) << c.what;
    }
}

TEST_F(HookTest, HookPointWaitsForInterruptsAndSuppression) {
    const HookSite site = {"s", 0x9000, 16, 0, 0};
    // No plugin is registered: a declared site is a hook point by itself. A null report is
    // accepted.
    ASSERT_TRUE(cyc_mod_check_hook_sites(&site, 1, nullptr));
    g_machine.cpu = {};
    g_hooks.suppressed = -1;
    EXPECT_TRUE(hook_is_point(0x9000));
    g_hooks.suppressed = 0x9000;
    EXPECT_FALSE(hook_is_point(0x9000));
    g_hooks.suppressed = -1;
    // Each latch is set alone and cleared again, so each has to hold the hook back by itself.
    // While one is set the CPU is about to start an interrupt or reset sequence and not the
    // instruction at the site.
    for (u8 CpuRegs::*latch : {&CpuRegs::nmi_take, &CpuRegs::irq_take, &CpuRegs::reset_active}) {
        g_machine.cpu.*latch = 1;
        EXPECT_FALSE(hook_is_point(0x9000));
        g_machine.cpu.*latch = 0;
    }
    EXPECT_TRUE(hook_is_point(0x9000));
}

// ---------------------------------------------------------------------------
// Dispatch on a routine in CPU RAM, entered by JSR from $0480.

constexpr u16 kRoutine = 0x0300;
// The same 16 bytes that synthetic_image has at $9000. Dispatch reads them from RAM to compare
// their checksum with the site's.
const u8 kRoutineBytes[16] = {0xE6, 0x10, 0xA9, 0x42, 0x85, 0x12, 0x60, 0xEA,
                              0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA};

// Records which plugins were asked and in what order; cleared before each dispatch.
std::vector<std::string> g_calls;
int record_and_handle(u16 a) {
    g_calls.push_back("handle");
    return 1;
}
int record_and_decline(u16 a) {
    g_calls.push_back("decline");
    return 0;
}
// Returns 0 like a plugin that declines, but has changed PC. Dispatch takes that as an outcome of
// its own: it asks nobody else and leaves the return address on the stack.
int record_and_move(u16 a) {
    g_calls.push_back("move");
    g_machine.cpu.pc = 0x0400;
    return 0;
}

// Sets up the state just after a JSR with S at $FF: two pushes leave $FD. Returning pulls $82 from
// $01FE and $04 from $01FF, adds one to $0482 and goes on at $0483 with S back at $FF.
void prepare_ram_routine() {
    g_machine.cpu = {};
    for (int i = 0; i < 16; ++i) g_machine.bus.ram[kRoutine + i] = kRoutineBytes[i];
    // JSR at $0480 pushed $04, $82 (the address of its own last byte).
    g_machine.cpu.s = 0xFD;
    g_machine.bus.ram[0x1FF] = 0x04;
    g_machine.bus.ram[0x1FE] = 0x82;
    g_machine.cpu.pc = kRoutine;
}

TEST_F(HookTest, DispatchOrderAndReturnFromRoutine) {
    const u32 crc = crc32_bytes(kRoutineBytes, 16);
    // The expected PC and S tell three outcomes apart: $0483 with $FF after a return for the
    // handled routine, $0400 with $FD after a move, and the site's address with $FD where nothing
    // was changed. An empty call list means the content check stopped the dispatch before any
    // plugin was asked.
    const struct {
        const char* what;
        std::vector<HookCallback> plugins;  // attached in this order, all enabled unless noted
        HookSite site;
        std::vector<std::string> calls;
        u16 pc;
        u8 s;
    } cases[] = {
        {"handled", {&record_and_handle}, {nullptr, kRoutine, 16, 0, crc}, {"handle"}, 0x0483, 0xFF},
        {"declined, then handled", {&record_and_decline, &record_and_handle}, {nullptr, kRoutine, 16, 0, crc},
         {"decline", "handle"}, 0x0483, 0xFF},
        {"moved: the next plugin is not asked", {&record_and_move, &record_and_handle}, {nullptr, kRoutine, 16, 0, crc},
         {"move"}, 0x0400, 0xFD},
        {"all decline", {&record_and_decline, &record_and_decline}, {nullptr, kRoutine, 16, 0, crc},
         {"decline", "decline"}, kRoutine, 0xFD},
        {"checksum differs", {&record_and_handle}, {nullptr, kRoutine, 16, 0, crc ^ 1}, {}, kRoutine, 0xFD},
        {"covers more than 16 bytes", {&record_and_handle}, {nullptr, kRoutine, 17, 0, crc}, {}, kRoutine, 0xFD},
        {"covers fewer bytes", {&record_and_handle}, {nullptr, kRoutine, 4, 0, crc32_bytes(kRoutineBytes, 4)},
         {"handle"}, 0x0483, 0xFF},
        {"unreadable bytes", {&record_and_handle}, {nullptr, 0x5FF8, 16, 0, crc}, {}, 0x5FF8, 0xFD},
    };
    static const char* const names[] = {"p0", "p1", "p2"};
    for (const auto& c : cases) {
        cyc_mod_clear_hooks();
        for (std::size_t i = 0; i < c.plugins.size(); ++i) {
            ASSERT_TRUE(cyc_mod_register_hook(names[i], c.site.address, c.plugins[i]));
            ASSERT_TRUE(cyc_mod_enable_hook(names[i], true));
        }
        // Passes in every row, also those with a wrong checksum or length: such a site is accepted
        // at start-up and its plugins are skipped at dispatch.
        ASSERT_TRUE(cyc_mod_check_hook_sites(&c.site, 1, nullptr)) << c.what;
        prepare_ram_routine();
        // Differs from kRoutine only in the last row, whose 16 bytes run from $5FF8 to $6007.
        g_machine.cpu.pc = c.site.address;
        // The counter is not reset between rows, so the comparison uses its value just before the
        // dispatch.
        const u64 cycles = g_machine.bus.cycles;
        g_calls.clear();
        hook_dispatch(c.site.address);
        EXPECT_EQ(g_calls, c.calls) << c.what;
        EXPECT_EQ(g_machine.cpu.pc, c.pc) << c.what;
        EXPECT_EQ(g_machine.cpu.s, c.s) << c.what;
        EXPECT_EQ(g_machine.bus.cycles, cycles) << c.what << ": a handled routine costs no CPU time";
    }
}

TEST_F(HookTest, DisabledPluginsAndStackWrap) {
    const HookSite site = {nullptr, kRoutine, 16, 0, crc32_bytes(kRoutineBytes, 16)};
    // Registered first and would handle the call, so it would head the list if a disabled plugin
    // were asked.
    ASSERT_TRUE(cyc_mod_register_hook("off", kRoutine, &record_and_handle));
    ASSERT_TRUE(cyc_mod_register_hook("on", kRoutine, &record_and_decline));
    ASSERT_TRUE(cyc_mod_enable_hook("on", true));
    ASSERT_TRUE(cyc_mod_check_hook_sites(&site, 1, nullptr));
    prepare_ram_routine();
    g_calls.clear();
    hook_dispatch(kRoutine);
    EXPECT_EQ(g_calls, std::vector<std::string>{"decline"});

    // S wraps within page 1: the return address sits at $0100 (high) and
    // $01FF (low).
    ASSERT_TRUE(cyc_mod_enable_hook("on", false));
    // Enabling after the start-up check takes effect at the next dispatch, without another check.
    ASSERT_TRUE(cyc_mod_enable_hook("off", true));
    prepare_ram_routine();
    // The first pull raises S to $FF and reads $33 from $01FF, the second wraps S to $00 and reads
    // $12 from $0100. $1233 plus one gives $1234. Without the wrap the high byte would come from
    // $0200.
    g_machine.cpu.s = 0xFE;
    g_machine.bus.ram[0x100] = 0x12;
    g_machine.bus.ram[0x1FF] = 0x33;
    g_calls.clear();
    hook_dispatch(kRoutine);
    EXPECT_EQ(g_calls, std::vector<std::string>{"handle"});
    EXPECT_EQ(g_machine.cpu.s, 0x00);
    EXPECT_EQ(g_machine.cpu.pc, 0x1234);
}

// ---------------------------------------------------------------------------
// A synthetic MMC1 image run through the frame loop. The program calls the
// routine at $9000 twice by JSR, then counts its return and parks:
//
//   8000 SEI / CLD / LDX #$FF / TXS / LDA #0 / STA $10 $11 $12 $13
//   800F JSR $9000
//   8012 JSR $9000
//   8015 INC $11
//   8017 JMP $8017
//   801A RTI                        (NMI and IRQ vectors)
//   9000 INC $10 / LDA #$42 / STA $12 / RTS / NOP x9   (the hooked routine)
//   9100 LDA #$77 / STA $13 / RTS                      (where a plugin may move PC)

std::vector<u8> synthetic_image() {
    // The filler is NOP, which also supplies the nine bytes after the routine that its checksum
    // covers.
    std::vector<u8> image(16 + 32768, 0xEA);
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header, header + 16, image.begin());
    // Treats the two PRG banks as one block from $8000 to $FFFF, so $9000 lands at image offset 16
    // + 0x1000. The address must not be below $8000.
    auto put = [&](u16 addr, std::initializer_list<u8> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + 16 + (addr - 0x8000));
    };
    // The program clears $10 to $13 itself, so the counts the tests read do not depend on what RAM
    // held at power-on.
    put(0x8000, {0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0xA9, 0x00, 0x85, 0x10, 0x85, 0x11, 0x85, 0x12, 0x85, 0x13,
                 0x20, 0x00, 0x90, 0x20, 0x00, 0x90, 0xE6, 0x11, 0x4C, 0x17, 0x80, 0x40});
    put(0x9000, {0xE6, 0x10, 0xA9, 0x42, 0x85, 0x12, 0x60});
    put(0x9100, {0xA9, 0x77, 0x85, 0x13, 0x60});
    // Three vectors, low byte first: NMI $801A, reset $8000, IRQ $801A.
    put(0xFFFA, {0x1A, 0x80, 0x00, 0x80, 0x1A, 0x80});
    return image;
}

// Taken from the image itself, so a change to the routine's bytes there needs no new constant
// here. The offset is that of $9000.
u32 routine_crc(const std::vector<u8>& image) { return crc32_bytes(image.data() + 16 + 0x1000, 16); }

int g_run_calls;
int g_run_mode;  // 0 decline, 1 handle, 2 move to $9100
// Holds S from the latest call only.
u8 g_stack_at_call;
// A callback gets nothing but the address, so the tests choose its behaviour through g_run_mode
// and read the results from the other globals.
int run_plugin(u16 a) {
    ++g_run_calls;
    g_stack_at_call = g_machine.cpu.s;
    // The JSR's return address is still on the stack, so the RTS of the code at $9100 leads back
    // to the main program.
    if (g_run_mode == 2) g_machine.cpu.pc = 0x9100;
    return g_run_mode == 1;
}

TEST_F(HookTest, SyntheticProgramThroughTheFrameLoop) {
    const std::vector<u8> image = synthetic_image();
    // Both JSRs return in every row, so $11 is 1 throughout. In the declined row PC is still at
    // the site after the dispatch; two calls and two runs show that the hook does not fire again
    // before the routine has started.
    const struct {
        const char* what;
        bool enabled;
        int mode;
        bool wrong_crc;
        int calls;
        u8 ran, returned, stored42, stored77;  // $10, $11, $12, $13
    } cases[] = {
        {"left to run: no plugin enabled", false, 1, false, 0, 2, 1, 0x42, 0},
        {"replaced", true, 1, false, 2, 0, 1, 0, 0},
        {"moved elsewhere", true, 2, false, 2, 0, 1, 0, 0x77},
        {"declined: the routine runs, the hook fires once per entry", true, 0, false, 2, 2, 1, 0x42, 0},
        {"other code at the site: the plugin never runs", true, 1, true, 0, 2, 1, 0x42, 0},
    };
    for (const auto& c : cases) {
        cyc_mod_clear_hooks();
        ASSERT_TRUE(cart_load_image(image.data(), image.size())) << "the synthetic MMC1 image must load";
        // Flipping one bit is enough to make the site's checksum differ from the code in the
        // image.
        const HookSite site = {"test.routine", 0x9000, 16, 0, routine_crc(image) ^ (c.wrong_crc ? 1u : 0u)};
        ASSERT_TRUE(cyc_mod_register_hook("test.routine", 0x9000, &run_plugin));
        if (c.enabled) {
            ASSERT_TRUE(cyc_mod_enable_hook("test.routine", true));
        }
        machine_power_on();
        ASSERT_TRUE(cyc_mod_check_hook_sites(&site, 1, nullptr));
        g_run_calls = 0;
        g_run_mode = c.mode;
        // The program parks within the first frame; the second shows that the counts stay put
        // afterwards.
        for (int f = 0; f < 2; ++f) cyc_run_frame();
        const u8* ram = g_machine.bus.ram;
        EXPECT_EQ(g_run_calls, c.calls) << c.what;
        EXPECT_EQ(ram[0x10], c.ran) << c.what;
        EXPECT_EQ(ram[0x11], c.returned) << c.what;
        EXPECT_EQ(ram[0x12], c.stored42) << c.what;
        EXPECT_EQ(ram[0x13], c.stored77) << c.what;
        // The JMP leads to itself, so PC is $8017 whenever the frame ends between instructions.
        EXPECT_EQ(g_machine.cpu.pc, 0x8017) << c.what << ": parked after both calls";
        EXPECT_EQ(g_machine.cpu.s, 0xFF) << c.what;
        if (c.calls) {
            // $FF less the two bytes the JSR pushed. Both calls come from the same stack depth, so
            // the last value is enough.
            EXPECT_EQ(g_stack_at_call, 0xFD) << c.what << ": plugins run inside the JSR";
        }
    }
}

u64 g_cycles_at_park;
// Runs as the CPU trace callback. The park loop passes $8017 again and again, and the test for 0
// keeps the cycle count of the first arrival.
void note_park() {
    if (g_machine.cpu.pc == 0x8017 && g_cycles_at_park == 0) g_cycles_at_park = g_machine.bus.cycles;
}

TEST_F(HookTest, ReplacedRoutineCostsNoCycles) {
    // The same program with and without a handling plugin: the park loop is
    // reached earlier by exactly what the two routine calls would have taken
    // (INC zp 5 + LDA # 2 + STA zp 3 + RTS 6 = 16 cycles each).
    const std::vector<u8> image = synthetic_image();
    u64 cycles_to_park[2];
    for (int hooked = 0; hooked < 2; ++hooked) {
        cyc_mod_clear_hooks();
        ASSERT_TRUE(cart_load_image(image.data(), image.size()));
        const HookSite site = {"test.routine", 0x9000, 16, 0, routine_crc(image)};
        ASSERT_TRUE(cyc_mod_register_hook("test.routine", 0x9000, &run_plugin));
        // The plugin is registered in both runs and only its enabling differs, so nothing else can
        // account for a difference in cycles.
        ASSERT_TRUE(cyc_mod_enable_hook("test.routine", hooked == 1));
        machine_power_on();
        ASSERT_TRUE(cyc_mod_check_hook_sites(&site, 1, nullptr));
        g_run_mode = 1;
        g_cycles_at_park = 0;
        g_cpu_trace = &note_park;
        cyc_run_frame();
        // Reset before the ASSERT below, which leaves the test on failure and would otherwise keep
        // the callback installed for later tests.
        g_cpu_trace = nullptr;
        ASSERT_NE(g_cycles_at_park, 0u);
        cycles_to_park[hooked] = g_cycles_at_park;
    }
    // 32 cycles for two calls. The JSRs run in both cases and cancel out, while the RTS counts
    // because a handled routine returns without executing it.
    EXPECT_EQ(cycles_to_park[0] - cycles_to_park[1], 2u * 16u);
}

}  // namespace
