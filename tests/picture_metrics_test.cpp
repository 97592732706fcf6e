#include "convert/picture_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Colour = std::function<uint8_t(int x, int y, int channel)>;

pc::RgbImage Picture(int width, int height, const Colour& colour) {
    pc::RgbImage image;
    image.Resize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] = colour(x, y, c);
    return image;
}

pc::RgbImage Flat(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    return Picture(width, height, [=](int, int, int c) { return c == 0 ? r : c == 1 ? g : b; });
}

// SSIM of two flat channels: only the luminance term is left, the structure term being C2/C2.
double FlatSsim(double a, double b) {
    const double c1 = (0.01 * 255) * (0.01 * 255);
    return (2 * a * b + c1) / (a * a + b * b + c1);
}

// A textured pair, the same numbers as the reference script drew (a 31-bit linear
// congruential generator), so the figures below could be computed by another implementation.
struct TexturedPair {
    pc::RgbImage a, b;
};

TexturedPair MakeTexturedPair() {
    constexpr int kWidth = 24, kHeight = 20;
    uint32_t state = 12345;
    auto next = [&state] {
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        return static_cast<int>((state >> 16) & 255);
    };
    TexturedPair pair;
    pair.a.Resize(kWidth, kHeight);
    pair.b.Resize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int base = (x * 9 + y * 6 + c * 70) % 256;
                const int a = (base + next() % 48) % 256;
                const int b = std::clamp(a + next() % 81 - 40, 0, 255);
                const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
                pair.a.pixels[i] = static_cast<uint8_t>(a);
                pair.b.pixels[i] = static_cast<uint8_t>(b);
            }
        }
    }
    return pair;
}

TEST(PictureMetricsTest, IdenticalPicturesAreAPerfectMatch) {
    const TexturedPair pair = MakeTexturedPair();
    EXPECT_NEAR(convert::SsimRgb(pair.a, pair.a), 1.0, 1e-12);
    EXPECT_NEAR(convert::SsimView(pair.a, pair.a), 1.0, 1e-12);
    EXPECT_EQ(convert::Psnr(pair.a, pair.a), std::numeric_limits<double>::infinity());
}

TEST(PictureMetricsTest, UniformErrorGivesTheClosedFormFigures) {
    struct Case {
        uint8_t a[3], b[3];
    };
    const Case cases[] = {
        {{100, 100, 100}, {110, 110, 110}}, // the same error in every channel
        {{0, 0, 0}, {255, 255, 255}},       // the largest error there is
        {{40, 200, 90}, {40, 200, 60}},     // one channel off
        {{10, 20, 30}, {13, 16, 31}},       // a different error in each
    };
    for (const Case& c : cases) {
        const pc::RgbImage a = Flat(16, 12, c.a[0], c.a[1], c.a[2]);
        const pc::RgbImage b = Flat(16, 12, c.b[0], c.b[1], c.b[2]);
        double squared = 0, ssim = 0;
        for (int i = 0; i < 3; ++i) {
            squared += (c.a[i] - c.b[i]) * (c.a[i] - c.b[i]);
            ssim += FlatSsim(c.a[i], c.b[i]) / 3;
        }
        EXPECT_NEAR(convert::Psnr(a, b), 10 * std::log10(255.0 * 255.0 * 3 / squared), 1e-9);
        EXPECT_NEAR(convert::SsimRgb(a, b), ssim, 1e-9);
        // A blur leaves flat pictures flat, and their sRGB values survive the round trip.
        EXPECT_NEAR(convert::SsimView(a, b), ssim, 1e-9);
    }
}

// One bright pixel on a flat picture: in a window over it the flat picture has no variance and
// no covariance with the other, so each window's SSIM is a closed form of the pixel's weight.
TEST(PictureMetricsTest, SinglePixelOnFlatMatchesTheWindowWeights) {
    constexpr int kSize = 31, kSpot = 15;
    constexpr double kMean = 100, kRise = 120;
    const pc::RgbImage flat = Flat(kSize, kSize, 100, 100, 100);
    pc::RgbImage spot = flat;
    for (int c = 0; c < 3; ++c)
        spot.pixels[(kSpot * kSize + kSpot) * 3 + c] = static_cast<uint8_t>(kMean + kRise);

    double gauss[11], sum = 0;
    for (int i = 0; i < 11; ++i)
        sum += gauss[i] = std::exp(-((i - 5) * (i - 5)) / (2 * 1.5 * 1.5));
    for (double& g : gauss)
        g /= sum;
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int top = 0; top + 11 <= kSize; ++top) {
        for (int left = 0; left + 11 <= kSize; ++left) {
            ++windows;
            const int dx = kSpot - left, dy = kSpot - top;
            if (dx < 0 || dx > 10 || dy < 0 || dy > 10) {
                total += 1;
                continue;
            }
            const double w = gauss[dx] * gauss[dy];
            const double mean = kMean + w * kRise;
            const double variance = w * kRise * kRise - (w * kRise) * (w * kRise);
            total +=
                (2 * kMean * mean + c1) / (kMean * kMean + mean * mean + c1) * c2 / (variance + c2);
        }
    }
    EXPECT_NEAR(convert::SsimRgb(flat, spot), total / windows, 1e-12);
    EXPECT_LT(convert::SsimRgb(flat, spot), 0.99); // the case is not trivially 1
}

// Reference figures from an independent implementation (scikit-image 0.19's
// structural_similarity with Gaussian weights, sigma 1.5, population covariance, data range
// 255; the view blur by scipy's gaussian_filter, sigma 1, edges repeated, in linear light).
TEST(PictureMetricsTest, TexturedPairMatchesAnIndependentImplementation) {
    const TexturedPair pair = MakeTexturedPair();
    EXPECT_NEAR(convert::SsimRgb(pair.a, pair.b), 0.7548776995, 1e-8);
    EXPECT_NEAR(convert::SsimView(pair.a, pair.b), 0.9542636285, 1e-8);
    EXPECT_NEAR(convert::Psnr(pair.a, pair.b), 20.8157553516, 1e-8);
    const convert::PictureScores scores = convert::ScorePicture(pair.a, pair.b);
    EXPECT_DOUBLE_EQ(scores.ssim_rgb, convert::SsimRgb(pair.a, pair.b));
    EXPECT_DOUBLE_EQ(scores.ssim_view, convert::SsimView(pair.a, pair.b));
    EXPECT_DOUBLE_EQ(scores.psnr, convert::Psnr(pair.a, pair.b));
}

// A one-pixel black and white checkerboard looks, from a distance, like the grey of half the
// light (sRGB 188), not like the grey of the mean value (128): the view figure must say so,
// while the unblurred figure prefers the mean value.
TEST(PictureMetricsTest, ViewBlursInLinearLight) {
    const pc::RgbImage checker =
        Picture(32, 32, [](int x, int y, int) { return (x + y) % 2 ? uint8_t{255} : uint8_t{0}; });
    const pc::RgbImage half_light = Flat(32, 32, 188, 188, 188);
    const pc::RgbImage mean_value = Flat(32, 32, 128, 128, 128);
    EXPECT_GT(convert::SsimView(checker, half_light), 0.95);
    EXPECT_LT(convert::SsimView(checker, mean_value), 0.95);
    EXPECT_GT(convert::SsimRgb(checker, mean_value), convert::SsimRgb(checker, half_light));
}

// Two cells side by side: the left one's source is still, the right one's moves.
pc::RgbImage TwoCells(uint8_t left, uint8_t right) {
    return Picture(16, 8, [=](int x, int, int) { return x < 8 ? left : right; });
}

TEST(PictureMetricsTest, FlickerCountsRenderedChangeOnlyWhereTheSourceIsStill) {
    convert::FlickerMeter meter;
    // Rendered left cell alternates 50 / 80; the moving right cell's rendering is ignored.
    meter.Add(TwoCells(60, 0), TwoCells(50, 0));
    meter.Add(TwoCells(60, 40), TwoCells(80, 200));
    meter.Add(TwoCells(60, 80), TwoCells(50, 0));
    EXPECT_EQ(meter.cells_seen(), 4);
    EXPECT_EQ(meter.still_cells(), 2);
    EXPECT_NEAR(meter.Mean(), 30.0, 1e-9);
}

TEST(PictureMetricsTest, FlickerStillMeansASourceChangeBelowTwo) {
    // Source luma changes of 1 (still) and 3 (moving); a grey's luma is its value.
    convert::FlickerMeter meter;
    meter.Add(TwoCells(100, 100), TwoCells(0, 0));
    meter.Add(TwoCells(101, 103), TwoCells(10, 10));
    EXPECT_EQ(meter.still_cells(), 1);
    EXPECT_NEAR(meter.Mean(), 10.0, 1e-9);

    // A change in part of a cell is averaged over the cell: 16 of 64 pixels by 10 is 2.5.
    convert::FlickerMeter partial;
    const pc::RgbImage before = Flat(8, 8, 0, 0, 0);
    const pc::RgbImage after =
        Picture(8, 8, [](int x, int y, int) { return x < 4 && y < 4 ? uint8_t{10} : uint8_t{0}; });
    partial.Add(before, before);
    partial.Add(after, before);
    EXPECT_EQ(partial.still_cells(), 0);
    EXPECT_EQ(partial.Mean(), 0.0);
}

TEST(PictureMetricsTest, FlickerRestartDoesNotCompareAcrossSequences) {
    convert::FlickerMeter meter;
    meter.Add(TwoCells(60, 60), TwoCells(0, 0));
    meter.Add(TwoCells(60, 60), TwoCells(20, 20));
    meter.Restart();
    meter.Add(TwoCells(60, 60), TwoCells(255, 255)); // a new video: no pair with the last frame
    meter.Add(TwoCells(60, 60), TwoCells(255, 255));
    EXPECT_EQ(meter.still_cells(), 4);
    EXPECT_NEAR(meter.Mean(), 10.0, 1e-9);
}

} // namespace
