// The table form in which a component says what its saved fields may hold.
// Each component keeps its table beside its own code (ppu/ppu_state.cpp,
// apu/apu_state.cpp, machine_state.cpp), built from the same constants its
// step functions use, so a timing change is one edit; the save-state loader
// (run/state.cpp) only asks the components and keeps the framing.
//
// Every value the machine reads from a record must be one it could have
// produced itself: a flag tested with "!= 0" but flipped with "^= 1" (the
// APU's `put`) or a countdown tested with "== 0" would otherwise run a state
// machine that never returns (OAM DMA waiting on a put half that never
// comes), and an index past its table reads outside it.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/types.h"

// The rules' builders are short words, kept in their own namespace; a
// component's table opens it with a using-directive.
namespace field_rules {

struct FieldRule {
    u16 offset;  // of the first field in the record
    u8 width;    // 1 or 2 bytes
    u8 count;    // fields checked, `stride` bytes apart
    u8 stride;
    u16 max;     // largest value the machine produces
};

constexpr FieldRule flag(size_t offset, u8 count = 1, u8 stride = 1) {
    return {static_cast<u16>(offset), 1, count, stride, 1};
}
constexpr FieldRule zero(size_t offset, u8 count = 1) { return {static_cast<u16>(offset), 1, count, 1, 0}; }
constexpr FieldRule byte_max(size_t offset, u16 max, u8 count = 1, u8 stride = 1) {
    return {static_cast<u16>(offset), 1, count, stride, max};
}
constexpr FieldRule word_max(size_t offset, u16 max) { return {static_cast<u16>(offset), 2, 1, 2, max}; }

// Whether every field of a record (its bytes as stored, little-endian) is
// within its rule.
template <size_t N>
bool fields_fit(const FieldRule (&rules)[N], const void* record) {
    const u8* bytes = static_cast<const u8*>(record);
    for (const FieldRule& r : rules)
        for (u32 i = 0; i < r.count; ++i) {
            const u8* at = bytes + r.offset + i * r.stride;
            const u16 value = r.width == 2 ? static_cast<u16>(at[0] | at[1] << 8) : *at;
            if (value > r.max) return false;
        }
    return true;
}

}  // namespace field_rules
