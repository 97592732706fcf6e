/*
 * Resamples a picture by working out the source column of each output column once, then copying
 * three bytes per pixel, row by row.
 */
#include "pc/capture/rgb_image.h"

#include <cassert>
#include <cstring>

namespace pc {

RgbImage ScaleNearest(const RgbImage& source, int width, int height) {
    assert(source.width > 0 && source.height > 0 && width > 0 && height > 0);
    RgbImage scaled;
    scaled.Resize(width, height);
    std::vector<int> source_x(width);
    // The centre of column x lies (2x + 1) / (2 * width) of the way across. Going from 2 columns
    // to 4 gives 2/8, 6/8, 10/8 and 14/8, rounded down to 0, 0, 1, 1.
    for (int x = 0; x < width; ++x)
        source_x[x] =
            static_cast<int>((2 * static_cast<int64_t>(x) + 1) * source.width / (2 * width));
    for (int y = 0; y < height; ++y) {
        const int sy =
            static_cast<int>((2 * static_cast<int64_t>(y) + 1) * source.height / (2 * height));
        const uint8_t* from = &source.pixels[static_cast<size_t>(sy) * source.width * 3];
        uint8_t* to = &scaled.pixels[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x)
            std::memcpy(to + x * 3, from + source_x[x] * 3, 3);
    }
    return scaled;
}

} // namespace pc
