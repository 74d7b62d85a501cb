/*
 * Parses a text script into timed steps and plays them on an SDL virtual joystick, one call per
 * host frame. The whole script is parsed before anything runs, so a bad line means no step is
 * carried out. All playback state sits in g_virtual_pad: starting a file first stops the previous
 * run, then each frame call runs the steps that have come due, and stopping removes the device and
 * resets the state. Steps may hold the script (an unmet wait) or end it (a failed attach).
 */
#include "host/virtual_pad.h"

#include <SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"
#include "base/platform.h"

VirtualPad g_virtual_pad;

namespace {

constexpr const char* kScriptVariable = "DUSK_ABBEY_VIRTUAL_PAD";

// A carriage return counts as blank, so scripts with CR LF line ends parse the same as those with
// LF alone.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of *p, moving *p past it; empty at the end.
std::string next_word(const char** p, const char* end) {
    while (*p < end && is_blank(**p)) ++*p;
    const char* start = *p;
    while (*p < end && !is_blank(**p)) ++*p;
    return std::string(start, static_cast<size_t>(*p - start));
}

// Accepts the word only if all of it is a decimal number in lo..hi: "12x" fails because strtol
// stops at the x. *out is untouched on failure.
bool whole_number(const std::string& word, long lo, long hi, int* out) {
    if (word.empty() || word.size() > 12) return false;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || n < lo || n > hi) return false;
    *out = static_cast<int>(n);
    return true;
}

// The text after the action, blanks trimmed at both ends.
std::string rest_of_line(const char* p, const char* end) {
    while (p < end && is_blank(*p)) ++p;
    while (end > p && is_blank(end[-1])) --end;
    return std::string(p, static_cast<size_t>(end - p));
}

// One step's line (comment already cut off); empty what on success.
std::string parse_step(const char* p, const char* end, PadStep* step) {
    const std::string delay = next_word(&p, end);
    if (!whole_number(delay, 0, kPadStepMaxDelay, &step->delay))
        return "the step must start with its frame count, 0.." + std::to_string(kPadStepMaxDelay);
    // Each later word is taken from where the previous one ended, since next_word moves p; a
    // missing word comes back empty and is refused by the checks below.
    const std::string action = next_word(&p, end);
    if (action == "attach" || action == "detach") {
        step->kind = action == "attach" ? PadStepKind::Attach : PadStepKind::Detach;
    } else if (action == "press" || action == "release") {
        step->kind = action == "press" ? PadStepKind::Press : PadStepKind::Release;
        const std::string name = next_word(&p, end);
        const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name.c_str());
        if (name.empty() || b == SDL_CONTROLLER_BUTTON_INVALID) return "unknown button \"" + name + "\"";
        step->index = b;
    } else if (action == "axis") {
        step->kind = PadStepKind::Axis;
        const std::string name = next_word(&p, end);
        const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name.c_str());
        if (name.empty() || a == SDL_CONTROLLER_AXIS_INVALID) return "unknown axis \"" + name + "\"";
        step->index = a;
        if (!whole_number(next_word(&p, end), SDL_JOYSTICK_AXIS_MIN, SDL_JOYSTICK_AXIS_MAX, &step->value))
            return "the axis value must be -32768..32767";
    } else if (action == "say" || action == "wait") {
        step->kind = action == "say" ? PadStepKind::Say : PadStepKind::Wait;
        step->text = rest_of_line(p, end);
        if (step->text.empty()) return action + " needs its " + (action == "say" ? "text" : "file");
        // Returns here because the text may hold several words and p has not moved past them; the
        // leftover-word check below would refuse them.
        return "";
    } else {
        return "unknown step \"" + action + "\"";
    }
    if (!next_word(&p, end).empty()) return "more words than the step takes";
    return "";
}

void report(const char* what) {
    std::fprintf(stderr, "[cyc virtual pad] %s\n", what);
    std::fflush(stderr);
}

// SDL's device indices shift as controllers come and go while an instance id stays with its
// device, so the index is looked up at the moment it is needed. Gives -1 when the device is gone.
int device_index_of(i32 instance) {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) return i;
    return -1;
}

// Does nothing when no controller is attached, so it may be called at any time. The handle is
// closed first, then the device itself is removed by its current index.
void detach() {
    VirtualPad& v = g_virtual_pad;
    if (!v.joystick) return;
    SDL_JoystickClose(static_cast<SDL_Joystick*>(v.joystick));
    v.joystick = nullptr;
    const int index = device_index_of(v.instance);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    v.instance = -1;
}

// A second attach while the controller is present succeeds without creating another.
bool attach() {
    VirtualPad& v = g_virtual_pad;
    if (v.joystick) return true;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* joy = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (!joy) {
        // Reported before the cleanup below, whose own SDL call could replace the error text.
        report((std::string("cannot attach the virtual controller: ") + SDL_GetError()).c_str());
        // The device may have been added and only its opening failed; without this it would stay
        // in SDL's list with no handle to remove it by.
        if (index >= 0) SDL_JoystickDetachVirtual(index);
        return false;
    }
    v.joystick = joy;
    v.instance = SDL_JoystickInstanceID(joy);
    return true;
}

// Runs one step; false when the script must hold here (a Wait not met).
bool run_step(const PadStep& s) {
    VirtualPad& v = g_virtual_pad;
    auto* joy = static_cast<SDL_Joystick*>(v.joystick);
    switch (s.kind) {
        case PadStepKind::Attach:
            // Ends the whole script, as the later steps would have no controller to act on.
            if (!attach()) v.active = false;
            break;
        case PadStepKind::Detach:
            detach();
            break;
        case PadStepKind::Press:
        case PadStepKind::Release:
            // A press with no controller attached is passed over and the script goes on.
            if (joy) SDL_JoystickSetVirtualButton(joy, s.index, s.kind == PadStepKind::Press ? 1 : 0);
            break;
        case PadStepKind::Axis:
            // The cast loses nothing: parse_step has already held the value to -32768..32767.
            if (joy) SDL_JoystickSetVirtualAxis(joy, s.index, static_cast<Sint16>(s.value));
            break;
        case PadStepKind::Say:
            std::printf("[cyc virtual pad] %s\n", s.text.c_str());
            // Output to a pipe is buffered, so without the flush a waiting test would not see the
            // line in time.
            std::fflush(stdout);
            break;
        case PadStepKind::Wait: {
            const std::string& f = s.text;
            // Indexing f[0] relies on parse_step refusing an empty name. A drive letter such as
            // "C:\go" also counts as absolute; other names are joined to the script's folder.
            const bool absolute = f[0] == '/' || f[0] == '\\' || (f.size() > 2 && f[1] == ':');
            const std::string path = absolute ? f : platform::path_join(v.dir, f);
            platform::PathFacts facts;
            if (!platform::describe_path(path, &facts) || !facts.exists) return false;
            break;
        }
    }
    return true;
}

}  // namespace

// On failure *steps keeps the lines read before the bad one, so the caller must clear it.
bool parse_pad_script(const char* text, size_t size, std::vector<PadStep>* steps, std::string* error) {
    steps->clear();
    int line = 0;
    for (size_t pos = 0; pos < size;) {
        size_t end = pos;
        while (end < size && text[end] != '\n') ++end;
        const size_t next = end < size ? end + 1 : end;
        // Blank and comment lines are counted too, so that messages match the line numbers an
        // editor shows.
        ++line;
        const char* start = text + pos;
        // A '#' cuts the line wherever it stands, even inside the text of a say or a wait.
        const char* stop = static_cast<const char*>(std::memchr(start, '#', end - pos));
        if (!stop) stop = text + end;
        // The parser hands words on as C strings, which would end at a NUL and hide whatever
        // followed it.
        if (std::memchr(start, 0, static_cast<size_t>(stop - start))) {
            *error = "line " + std::to_string(line) + ": a NUL byte";
            return false;
        }
        pos = next;
        const char* p = start;
        while (p < stop && is_blank(*p)) ++p;
        if (p == stop) continue;
        if (steps->size() == kPadScriptMaxSteps) {
            *error = "line " + std::to_string(line) + ": more than " + std::to_string(kPadScriptMaxSteps) + " steps";
            return false;
        }
        PadStep step{};
        const std::string what = parse_step(p, stop, &step);
        if (!what.empty()) {
            *error = "line " + std::to_string(line) + ": " + what;
            return false;
        }
        steps->push_back(step);
    }
    return true;
}

bool virtual_pad_start_file(const char* path) {
    // Stopping comes first, so a script that fails to load leaves nothing of the earlier one
    // running.
    virtual_pad_stop();
    std::vector<u8> bytes;
    FileError file_error;
    if (!read_whole_file(path, kPadScriptMaxBytes, &bytes, &file_error)) {
        report((std::string("cannot read the script ") + path + " (missing, not a file, or over " +
                std::to_string(kPadScriptMaxBytes) + " bytes); no virtual controller")
                   .c_str());
        return false;
    }
    VirtualPad& v = g_virtual_pad;
    std::string error;
    if (!parse_pad_script(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &v.steps, &error)) {
        report((std::string(path) + ": " + error + "; no virtual controller").c_str());
        v.steps.clear();
        return false;
    }
    std::string dir = path;
    const size_t slash = dir.find_last_of("/\\");
    // "tests/pad.txt" gives "tests", "pad.txt" gives ".", and "/pad.txt" keeps its slash as "/"
    // instead of becoming empty.
    dir = slash == std::string::npos ? "." : dir.substr(0, slash == 0 ? 1 : slash);
    v.dir = dir;
    v.active = !v.steps.empty();
    v.next = 0;
    v.frame = 0;
    // The first step has none before it, so its delay counts from frame 0.
    v.due = v.active ? static_cast<u64>(v.steps[0].delay) : 0;
    return true;
}

void virtual_pad_start() {
    // An unset and an empty variable both mean no script.
    const char* path = std::getenv(kScriptVariable);
    if (path && *path) virtual_pad_start_file(path);
}

void virtual_pad_frame() {
    VirtualPad& v = g_virtual_pad;
    if (!v.active) return;
    // A step's frames count from the frame the step before it ran on (a
    // wait: the frame it was met).
    while (v.active && v.next < v.steps.size() && v.frame >= v.due) {
        // An unmet wait leaves next and due alone, so it is tried again on the next frame.
        if (!run_step(v.steps[v.next])) break;
        // Counting from the current frame lets a delay of 0 run in this same call. A wait due on
        // frame 10 but met on frame 40, followed by a delay of 5, puts the next step on frame 45.
        if (++v.next < v.steps.size()) v.due = v.frame + static_cast<u64>(v.steps[v.next].delay);
    }
    // Advances even while a wait holds, which is what makes later delays count from the frame it
    // was met.
    ++v.frame;
}

void virtual_pad_stop() {
    // Must precede the reset, which wipes the handle and instance id that detach needs.
    detach();
    g_virtual_pad = {};
}
