/*
 * Lays a recording into a silent buffer of exactly the wanted length, placed so that the buffer
 * begins at start_ns, and drops whatever falls outside it.
 */
#include "export/export_sound.h"

#include <algorithm>

namespace kesexport {

PcmSound SoundFrom(const PcmSound& sound, int64_t start_ns, uint64_t frames) {
    PcmSound out = sound;
    out.start_ns = start_ns;
    const uint8_t silence = sound.bits == 8 ? 0x80 : 0x00;
    const size_t frame_bytes = sound.frame_bytes();
    out.data.assign(frames * frame_bytes, silence);
    // Where the recording's first sample falls in the output, in sample frames, to the nearest.
    const __int128 delay = static_cast<__int128>(sound.start_ns - start_ns) * sound.sample_rate;
    // Division truncates towards zero, so the half takes the sign of the delay.
    const __int128 half = delay >= 0 ? 500'000'000 : -500'000'000;
    const int64_t offset = static_cast<int64_t>((delay + half) / 1'000'000'000);
    const int64_t total = static_cast<int64_t>(frames);
    const int64_t source_frames = static_cast<int64_t>(sound.frames());
    // With an offset of -100 the recording began early: output frame 0 then takes source frame
    // 100.
    const int64_t first = std::max<int64_t>(offset, 0);
    const int64_t last = std::min(total, offset + source_frames);
    if (first < last) {
        std::copy_n(sound.data.begin() + (first - offset) * static_cast<int64_t>(frame_bytes),
                    (last - first) * static_cast<int64_t>(frame_bytes),
                    out.data.begin() + first * static_cast<int64_t>(frame_bytes));
    }
    return out;
}

} // namespace kesexport
