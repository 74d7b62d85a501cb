/*
 * Looks up pixels one by one, masking each index to stay within 0..511: 0x205 reads entry 5.
 */
#include "run/picture.h"

void convert_pixel_frame(const u16* frame, const u32* palette, u32* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = palette[frame[i] & 0x1FF];
}
