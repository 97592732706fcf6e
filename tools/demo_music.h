// The demo movie's sound track: a short piece in C major (pad, bass, melody and light drums),
// synthesised sample by sample, so every run gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace demo {

// `samples` bytes of unsigned 8-bit mono PCM at `sample_rate`, centred on 128, never clipped.
std::vector<uint8_t> MakeSoundTrack(uint32_t sample_rate, uint32_t samples);

} // namespace demo
