/*
 * Checks nearest-neighbour scaling of RGB images on pictures whose pixels tell their own position.
 * `Gradient` makes the source, and each test compares the scaled picture with it.
 */
#include "pc/capture/rgb_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each pixel a different colour: x in red, y in green.
pc::RgbImage Gradient(int width, int height) {
    // The coordinates are stored as bytes, so pixels differ from each other only up to a size of
    // 256 by 256.
    pc::RgbImage image;
    image.Resize(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(y * width + x) * 3];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 0x5A;
        }
    }
    return image;
}

TEST(RgbImageTest, IntegerFactorRepeatsEveryPixelExactly) {
    const pc::RgbImage source = Gradient(5, 4);
    const pc::RgbImage scaled = pc::ScaleNearest(source, 15, 8);
    ASSERT_EQ(scaled.width, 15);
    ASSERT_EQ(scaled.height, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 15; ++x)
            EXPECT_EQ(scaled.Pixel(x, y), source.Pixel(x / 3, y / 2)) << x << "," << y;
    }
}

TEST(RgbImageTest, StretchTo4By3KeepsEveryRowInOrder) {
    const pc::RgbImage source = Gradient(4, 200);
    const pc::RgbImage stretched = pc::ScaleNearest(source, 4, 240);
    // Starting at -1 forces the first row to be 0. From there a row may repeat or move on by one:
    // 240 rows from 200 leave 40 of them doubled.
    int previous = -1;
    std::vector<int> copies(200, 0);
    for (int y = 0; y < 240; ++y) {
        const int row = static_cast<int>((stretched.Pixel(0, y) >> 8) & 0xFF); // green
        ASSERT_GE(row, previous);
        ASSERT_LE(row, previous + 1);
        previous = row;
        ++copies[row];
    }
    for (int row = 0; row < 200; ++row)
        EXPECT_TRUE(copies[row] == 1 || copies[row] == 2) << row;
}

} // namespace
