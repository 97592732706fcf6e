// A picture in host memory: 8-bit red, green and blue per pixel, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 3 bytes: R, G, B, left to right

    void Resize(int new_width, int new_height) {
        width = new_width;
        height = new_height;
        pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    }
    // The colour at a pixel as 0xRRGGBB.
    uint32_t Pixel(int x, int y) const {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
    }
};

// Nearest-neighbour resampling to any size: each output pixel takes the source pixel under its
// centre, so an integer factor repeats every pixel exactly that many times.
RgbImage ScaleNearest(const RgbImage& source, int width, int height);

} // namespace pc
