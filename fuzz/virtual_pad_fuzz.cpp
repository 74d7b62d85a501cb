// libFuzzer target for the virtual controller's script reader: any bytes
// must read without a fault, and a script it accepts must hold only steps
// the runner can carry out (known buttons and axes, values and delays inside
// their limits, no more steps than the limit).
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/virtual_pad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<PadStep> steps;
    std::string error;
    const bool ok = parse_pad_script(reinterpret_cast<const char*>(data), size, &steps, &error);
    if (!ok) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (steps.size() > kPadScriptMaxSteps) __builtin_trap();
    for (const PadStep& s : steps) {
        if (s.delay < 0 || s.delay > kPadStepMaxDelay) __builtin_trap();
        switch (s.kind) {
            case PadStepKind::Press:
            case PadStepKind::Release:
                if (s.index < 0 || s.index >= SDL_CONTROLLER_BUTTON_MAX) __builtin_trap();
                break;
            case PadStepKind::Axis:
                if (s.index < 0 || s.index >= SDL_CONTROLLER_AXIS_MAX || s.value < -32768 || s.value > 32767)
                    __builtin_trap();
                break;
            default:
                break;
        }
    }
    return 0;
}
