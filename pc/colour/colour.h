// Colour, as every part that draws or compares pictures needs it: the CGA's 16 colours, the sRGB
// transfer functions, and the distance of two colours.
//
// Colours are 0xRRGGBB, 8-bit sRGB per channel. Linear light is 0 to 1.
#pragma once

#include <cstdint>

namespace pc {

// The 16 CGA colours in attribute order (blue 1, green 2, red 4, intensity 8), as a monitor
// shows them: colour 6 is brown (its green halved), not dark yellow.
inline constexpr uint32_t kCgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

inline constexpr int RedOf(uint32_t rgb) {
    return static_cast<int>(rgb >> 16 & 0xFF);
}
inline constexpr int GreenOf(uint32_t rgb) {
    return static_cast<int>(rgb >> 8 & 0xFF);
}
inline constexpr int BlueOf(uint32_t rgb) {
    return static_cast<int>(rgb & 0xFF);
}

// The sRGB transfer function and its inverse (IEC 61966-2-1), on values 0 to 1.
double SrgbToLinear(double encoded);
double LinearToSrgb(double linear);

// The squared distance of two colours: the sum over R, G and B of the squared differences.
inline constexpr int SquaredDistance(uint32_t a, uint32_t b) {
    const int red = RedOf(a) - RedOf(b);
    const int green = GreenOf(a) - GreenOf(b);
    const int blue = BlueOf(a) - BlueOf(b);
    return red * red + green * green + blue * blue;
}

// The CGA colour of least SquaredDistance to `rgb` (the lower number on a tie).
uint8_t NearestCgaColour(uint32_t rgb);

} // namespace pc
