// The scripted virtual controller the desktop tests drive the game with: its
// script read defensively (it is outside input), and its steps applied on
// the host frames they name, seen through the host's own controllers.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/input.h"
#include "host/virtual_pad.h"

namespace {

namespace fs = std::filesystem;

// Tests the controller script in two stages: parsing its text into PadStep records, then playing a
// script file frame by frame against SDL. The parser tests need no SDL start-up and check steps
// and error messages directly. The run tests go through a fixture that starts SDL, opens the
// controllers and imitates the window loop, so a step counts only once the host's own controller
// functions report it. Delays are relative: each step counts its frames from the step before it.
TEST(VirtualPadScript, ReadsEveryStep) {
    const std::string text =
        "# attach, then play\n"
        "0 attach\n"
        "\n"
        "  30\tpress a   # held\n"
        "2 release a\r\n"
        "1 axis leftx -32768\n"
        "1 axis righttrigger 32767\n"
        "5 say stick moved  \n"
        "0 wait go-1\n"
        "36000 detach";
    std::vector<PadStep> steps;
    std::string error;
    ASSERT_TRUE(parse_pad_script(text.data(), text.size(), &steps, &error)) << error;
    // The comment line and the blank line give no step, so ten lines make eight.
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].kind, PadStepKind::Attach);
    EXPECT_EQ(steps[1].kind, PadStepKind::Press);
    EXPECT_EQ(steps[1].delay, 30);
    EXPECT_EQ(steps[1].index, SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(steps[2].kind, PadStepKind::Release);
    EXPECT_EQ(steps[3].kind, PadStepKind::Axis);
    EXPECT_EQ(steps[3].index, SDL_CONTROLLER_AXIS_LEFTX);
    // The lowest value an axis takes; the step after it uses the highest, 32767.
    EXPECT_EQ(steps[3].value, -32768);
    EXPECT_EQ(steps[4].index, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    EXPECT_EQ(steps[5].kind, PadStepKind::Say);
    // Blanks inside the text stay, those at the end go.
    EXPECT_EQ(steps[5].text, "stick moved");
    EXPECT_EQ(steps[6].kind, PadStepKind::Wait);
    EXPECT_EQ(steps[6].text, "go-1");
    EXPECT_EQ(steps[7].kind, PadStepKind::Detach);
    // 36000 is the longest delay accepted, as 36001 is refused in the next test. This last line
    // also has no newline.
    EXPECT_EQ(steps[7].delay, 36000);
}

TEST(VirtualPadScript, RefusesAWrongLineByNumber) {
    // The error is only the beginning of the expected message, so a case can leave out its tail.
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"0 attach\nattach\n", "line 2: the step must start with its frame count"},
        {"-1 attach\n", "line 1: the step must start"},
        {"36001 attach\n", "line 1: the step must start"},
        {"99999999999999999999 attach\n", "line 1: the step must start"},
        {"0 jump\n", "line 1: unknown step \"jump\""},
        {"0\n", "line 1: unknown step \"\""},
        {"0 press\n", "line 1: unknown button \"\""},
        {"0 press trigger\n", "line 1: unknown button \"trigger\""},
        {"0 axis leftx\n", "line 1: the axis value must be"},
        {"0 axis leftx 32768\n", "line 1: the axis value must be"},
        {"0 axis leftx 12x\n", "line 1: the axis value must be"},
        {"0 axis sideways 1\n", "line 1: unknown axis"},
        {"0 attach now\n", "line 1: more words than the step takes"},
        {"0 say   # nothing to say\n", "line 1: say needs its text"},
        {"0 wait\n", "line 1: wait needs its file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<PadStep> steps;
        std::string error;
        EXPECT_FALSE(parse_pad_script(c.text, std::string(c.text).size(), &steps, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // The length is given because a string built from the bare literal would end at the NUL: 8
    // bytes for the first line and 10 for the second.
    const std::string nul("0 say x\n0 say a\0b\n", 18);
    std::vector<PadStep> nul_steps;
    std::string nul_error;
    EXPECT_FALSE(parse_pad_script(nul.data(), nul.size(), &nul_steps, &nul_error));
    EXPECT_EQ(nul_error, "line 2: a NUL byte");
    std::string many;
    for (size_t i = 0; i <= kPadScriptMaxSteps; ++i) many += "0 say x\n";
    std::vector<PadStep> steps;
    std::string error;
    EXPECT_FALSE(parse_pad_script(many.data(), many.size(), &steps, &error));
    EXPECT_EQ(error, "line 4097: more than 4096 steps");
}

class VirtualPadRun : public testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Named after the running test, so the tests of this fixture do not share a directory.
        dir = fs::temp_directory_path() /
              (std::string("cyc_virtual_pad_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        open_controllers();
        // Controllers already plugged into the machine count too, so the tests compare with this
        // number, and the virtual pad is expected at index base.
        base = open_controller_count();
    }
    void TearDown() override {
        // The order matters: the pad and the controllers are let go while SDL is still running,
        // and SDL_Quit comes after them.
        virtual_pad_stop();
        close_controllers();
        SDL_Quit();
        fs::remove_all(dir);
    }
    // One host frame as the window loop runs it: the due steps, then the
    // events, the controllers reopened on a device event.
    void frame() {
        // Runs before the events are polled, so a pad attached by a step is opened within the same
        // frame.
        virtual_pad_frame();
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED) open_controllers();
    }
    bool start(const std::string& script) {
        // The temporary stream closes at the end of this statement, so the script is complete when
        // the next line opens it.
        std::ofstream(dir / "pad.txt") << script;
        return virtual_pad_start_file((dir / "pad.txt").string().c_str());
    }
    int base = 0;
};

TEST_F(VirtualPadRun, StepsRunOnTheirFramesAndTheHostFollows) {
    // Attach falls on frame 2, and press, axis and wait all on frame 3. Release comes three frames
    // after the wait is met, and detach one frame later.
    ASSERT_TRUE(start("2 attach\n1 press b\n0 axis lefty -20000\n0 wait go\n3 release b\n1 detach\n"));
    PadSnapshot pad{};
    frame();  // frame 0
    frame();
    EXPECT_EQ(open_controller_count(), base) << "attached on frame 2, not before";
    frame();  // frame 2: attached, the host opens it
    ASSERT_EQ(open_controller_count(), base + 1);
    frame();  // frame 3: b and the stick, then the wait
    ASSERT_TRUE(controller_state(base, &pad));
    // Comparing the whole mask also shows that no other button is down.
    EXPECT_EQ(pad.buttons, 1u << SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(pad.axes[SDL_CONTROLLER_AXIS_LEFTY], -20000);
    // Ten frames are well past the release's delay of 3, so b would be up by now if the wait did
    // not hold the script.
    for (int i = 0; i < 10; ++i) frame();
    ASSERT_TRUE(controller_state(base, &pad));
    EXPECT_EQ(pad.buttons, 1u << SDL_CONTROLLER_BUTTON_B) << "held by the wait";
    // An empty file is enough to meet the wait, and it is looked for in the script's own
    // directory.
    std::ofstream(dir / "go") << "";
    frame();  // the wait is met on this frame; release b counts from it
    for (int i = 0; i < 2; ++i) frame();
    ASSERT_TRUE(controller_state(base, &pad));
    EXPECT_EQ(pad.buttons, 1u << SDL_CONTROLLER_BUTTON_B);
    frame();  // the third frame after: release b
    ASSERT_TRUE(controller_state(base, &pad));
    EXPECT_EQ(pad.buttons, 0u);
    frame();  // pulled out
    EXPECT_EQ(open_controller_count(), base);
    EXPECT_FALSE(controller_state(base, &pad));
}

TEST_F(VirtualPadRun, ABadScriptRunsNothing) {
    // The first step is valid, but the error in the second must keep it from running as well.
    EXPECT_FALSE(start("0 attach\n0 press nothing\n"));
    EXPECT_FALSE(virtual_pad_start_file((dir / "absent.txt").string().c_str()));
    fs::create_directories(dir / "folder");
    EXPECT_FALSE(virtual_pad_start_file((dir / "folder").string().c_str()));
    // An attach with delay 0 would show on the first of these frames.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(open_controller_count(), base);
}

}  // namespace
