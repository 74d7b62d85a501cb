// WAV encoding: a RIFF file with one "fmt " and one "data" chunk.
#include "tools/wav_write.h"

namespace {

void put_le16(std::vector<u8>& out, u32 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}
void put_le32(std::vector<u8>& out, u32 v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}
void put_tag(std::vector<u8>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(tag[i]));
}

}  // namespace

std::vector<u8> wav_encode_mono16(const i16* samples, size_t count, u32 rate) {
    const u32 data_bytes = static_cast<u32>(count * 2);
    std::vector<u8> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    put_le32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_le32(out, 16);
    put_le16(out, 1);         // PCM
    put_le16(out, 1);         // channels
    put_le32(out, rate);      // sample rate
    put_le32(out, rate * 2);  // bytes per second
    put_le16(out, 2);         // block align
    put_le16(out, 16);        // bits per sample
    put_tag(out, "data");
    put_le32(out, data_bytes);
    for (size_t i = 0; i < count; ++i) put_le16(out, static_cast<u16>(samples[i]));
    return out;
}
