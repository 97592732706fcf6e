/*
 * Converts channel values between sRGB and linear light, and finds the palette entry nearest to a
 * colour by trying all sixteen.
 */
#include "pc/colour/colour.h"

#include <cmath>

namespace pc {

double SrgbToLinear(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

uint8_t NearestCgaColour(uint32_t rgb) {
    uint8_t best = 0;
    int best_distance = SquaredDistance(rgb, kCgaPalette[0]);
    for (uint8_t colour = 1; colour < 16; ++colour) {
        const int distance = SquaredDistance(rgb, kCgaPalette[colour]);
        // The comparison is strict: 0x000055 lies 7225 from both colour 0 and colour 1, and stays
        // 0.
        if (distance < best_distance) {
            best_distance = distance;
            best = colour;
        }
    }
    return best;
}

} // namespace pc
