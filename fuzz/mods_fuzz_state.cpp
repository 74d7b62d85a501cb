// Fuzzes the state-file reader: any bytes are read without failing, and what
// the writer makes of the result reads back to the same text (the file the
// program keeps is stable from one start to the next).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mods/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ModSelection first;
    read_mod_state_text(std::string_view(reinterpret_cast<const char*>(data), size), first);
    const std::string written = format_mod_state(first);
    ModSelection second;
    read_mod_state_text(written, second);
    if (format_mod_state(second) != written) __builtin_trap();
    return 0;
}
