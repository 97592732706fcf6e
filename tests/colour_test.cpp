/*
 * Checks the sRGB transfer functions in both directions, and the palette lookup together with the
 * squared distance between packed RGB colours.
 */
#include "pc/colour/colour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Published points of the sRGB curve, and every 8-bit value through the round trip.
TEST(Colour, SrgbTransferMatchesTheStandardAndInvertsExactly) {
    const struct {
        double encoded, linear;
    } points[] = {
        {0.0, 0.0}, {0.04045, 0.0031308}, {0.5, 0.2140411}, {188 / 255.0, 0.5028865}, {1.0, 1.0}};
    // The second point is where the curve's straight segment meets its power segment: 0.04045 /
    // 12.92 is about 0.0031308.
    for (const auto& p : points) {
        EXPECT_NEAR(pc::SrgbToLinear(p.encoded), p.linear, 1e-6) << p.encoded;
        EXPECT_NEAR(pc::LinearToSrgb(p.linear), p.encoded, 1e-6) << p.linear;
    }
    // Rounding to nearest absorbs tiny floating-point errors that truncation would turn into the
    // value below.
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(std::lround(pc::LinearToSrgb(pc::SrgbToLinear(value / 255.0)) * 255), value);
}

TEST(Colour, NearestCgaColourIsTheColourItselfOrTheClosest) {
    for (uint8_t colour = 0; colour < 16; ++colour)
        EXPECT_EQ(pc::NearestCgaColour(pc::kCgaPalette[colour]), colour);
    const struct {
        uint32_t rgb;
        uint8_t nearest;
    } cases[] = {{0xA05010, 6},  {0x101010, 0}, {0x6060F0, 9},
                 {0xF0F0F0, 15}, {0x707070, 8}, {0x808080, 7}};
    // The greys test the midpoint: 0x80 is 128, 42 from AAh but 43 from 55h, so 7 wins over 8.
    for (const auto& c : cases)
        EXPECT_EQ(pc::NearestCgaColour(c.rgb), c.nearest) << std::hex << c.rgb;
    EXPECT_EQ(pc::SquaredDistance(0x102030, 0x132a1b), 3 * 3 + 10 * 10 + 21 * 21);
}

} // namespace
