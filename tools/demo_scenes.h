// The pictures of the demo movie, one 40x25 colour text screen a frame.
#pragma once

#include <array>
#include <cstdint>

namespace demo {

// 20 seconds at 30 frames a second.
inline constexpr int kFrames = 600;

// A frame as the movie holds it: character and attribute byte for each cell, row by row.
using FrameDump = std::array<uint8_t, 2000>;

// Frame 0 to kFrames - 1; the same bytes every run.
FrameDump DrawFrameDump(int frame);

} // namespace demo
