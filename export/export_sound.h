// The sound of an export: the card's last transfer, laid against the exported frames.
#pragma once

#include <cstdint>
#include <vector>

namespace kesexport {

// PCM as a WAV file holds it: 8-bit unsigned or 16-bit signed little-endian, channels
// interleaved.
struct PcmSound {
    uint32_t sample_rate = 0;
    uint16_t channels = 1;
    uint16_t bits = 8;
    std::vector<uint8_t> data;
    int64_t start_ns = 0; // machine time of the first sample

    uint32_t frame_bytes() const { return channels * (bits / 8u); }
    uint64_t frames() const { return data.size() / frame_bytes(); }
};

// The sound heard from `start_ns` on, `frames` sample frames long: silence where the recording
// had not started yet or had already ended.
PcmSound SoundFrom(const PcmSound& sound, int64_t start_ns, uint64_t frames);

} // namespace kesexport
