#include "convert/cell_view.h"

#include "pc/capture/rom_font.h"
#include "pc/colour/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using convert::ShapeChoice;

constexpr int kSide = 32; // the test picture, 4x4 cells

// One channel of a picture as seen, straight from the definitions: the sRGB curve, a sigma-1
// Gaussian of 7 taps in linear light with the edge pixels repeated, and the curve back.
std::vector<double> SeenChannel(const pc::RgbImage& image, int c) {
    double taps[7], sum = 0;
    for (int k = -3; k <= 3; ++k)
        sum += taps[k + 3] = std::exp(-k * k / 2.0);
    std::vector<double> light(kSide * kSide), across(kSide * kSide), out(kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i)
        light[i] = pc::SrgbToLinear(image.pixels[i * 3 + c] / 255.0);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            double v = 0;
            for (int k = -3; k <= 3; ++k)
                v += taps[k + 3] / sum * light[y * kSide + std::clamp(x + k, 0, kSide - 1)];
            across[y * kSide + x] = v;
        }
    }
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            double v = 0;
            for (int k = -3; k <= 3; ++k)
                v += taps[k + 3] / sum * across[std::clamp(y + k, 0, kSide - 1) * kSide + x];
            out[y * kSide + x] = 255 * pc::LinearToSrgb(v);
        }
    }
    return out;
}

class SeenLookTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        font_ = pc::LoadRomFont(&error);
        ASSERT_TRUE(font_) << error;
        search_.emplace(font_->cga);
        view_.emplace(*search_);
    }

    // A picture with smooth colour ramps, an edge and some noise.
    static pc::RgbImage Picture() {
        pc::RgbImage image;
        image.Resize(kSide, kSide);
        uint32_t seed = 99;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>(seed >> 16) % 21 - 10;
                const int edge = x + y / 2 > 18 ? 90 : 0;
                uint8_t* p = &image.pixels[(y * kSide + x) * 3];
                p[0] = static_cast<uint8_t>(std::clamp(40 + 5 * x + noise, 0, 255));
                p[1] = static_cast<uint8_t>(std::clamp(60 + 3 * y + edge + noise, 0, 255));
                p[2] = static_cast<uint8_t>(std::clamp(200 - 4 * x - edge / 2, 0, 255));
            }
        }
        return image;
    }

    // The picture with the cell at (column, row) drawn as `choice`.
    static pc::RgbImage Drawn(pc::RgbImage image, int column, int row, ShapeChoice choice) {
        const convert::CellShape& shape = search_->shapes()[choice.shape];
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const uint32_t rgb =
                    pc::kCgaPalette[shape.Lit(x, y) ? choice.foreground : choice.background];
                uint8_t* p = &image.pixels[((row * 8 + y) * kSide + column * 8 + x) * 3];
                p[0] = static_cast<uint8_t>(rgb >> 16);
                p[1] = static_cast<uint8_t>(rgb >> 8);
                p[2] = static_cast<uint8_t>(rgb);
            }
        }
        return image;
    }

    static inline std::optional<pc::RomFont> font_;
    static inline std::optional<convert::CellSearch> search_;
    static inline std::optional<convert::CellView> view_;
};

// The structural similarity of a and b over the pixels at `at` (equal weights).
double SampleSsim(const std::vector<double>& a, const std::vector<double>& b,
                  const std::vector<int>& at) {
    const double n = static_cast<double>(at.size());
    double ma = 0, mb = 0, aa = 0, bb = 0, ab = 0;
    for (int i : at) {
        ma += a[i] / n, mb += b[i] / n;
        aa += a[i] * a[i] / n, bb += b[i] * b[i] / n, ab += a[i] * b[i] / n;
    }
    const double c1 = 2.55 * 2.55, c2 = 7.65 * 7.65;
    return (2 * ma * mb + c1) * (2 * (ab - ma * mb) + c2) /
           ((ma * ma + mb * mb + c1) * (aa - ma * ma + bb - mb * mb + c2));
}

// The look of a drawing is the similarity over each quarter of the cell as one window, and the
// squared error over the cell, of the picture with that one cell drawn against the picture itself,
// both as seen (the neighbours as the source shows them, the drawing's blur spilling over the
// cell's edges from inside, the neighbours' into it); coarse, of every other pixel across and
// down.
TEST_F(SeenLookTest, TheLookIsTheSimilarityOfThePictureWithTheCellDrawn) {
    const pc::RgbImage source = Picture();
    std::array<std::vector<double>, 3> seen_source;
    for (int c = 0; c < 3; ++c)
        seen_source[c] = SeenChannel(source, c);
    const int column = 1, row = 2;
    convert::SeenCell seen;
    view_->See(source, column, row, seen);
    std::vector<ShapeChoice> choices = {{0, 9, 9}, {0, 1, 1}};
    for (int s : {1, 7, view_->mixing_shapes()[0], view_->mixing_shapes().back()})
        choices.push_back({static_cast<int16_t>(s), 14, 1});
    for (const ShapeChoice& choice : choices) {
        const pc::RgbImage drawn = Drawn(source, column, row, choice);
        double similarity = 0, error = 0, coarse_similarity = 0, coarse_error = 0;
        for (int c = 0; c < 3; ++c) {
            const std::vector<double> seen_drawn = SeenChannel(drawn, c);
            std::array<std::vector<int>, 4> quarters, coarse_quarters;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const int i = (row * 8 + y) * kSide + column * 8 + x;
                    const double e = seen_drawn[i] - seen_source[c][i];
                    quarters[(y / 4) * 2 + x / 4].push_back(i);
                    error += e * e / (64 * 3 * 255.0 * 255.0);
                    if (x % 2 == 0 && y % 2 == 0) {
                        coarse_quarters[(y / 4) * 2 + x / 4].push_back(i);
                        coarse_error += e * e / (16 * 3 * 255.0 * 255.0);
                    }
                }
            }
            for (int q = 0; q < 4; ++q) {
                similarity += SampleSsim(seen_drawn, seen_source[c], quarters[q]) / 4;
                coarse_similarity += SampleSsim(seen_drawn, seen_source[c], coarse_quarters[q]) / 4;
            }
        }
        const convert::SeenLook look = view_->Look(seen, choice);
        EXPECT_NEAR(look.similarity, similarity, 2e-3) << "shape " << choice.shape;
        EXPECT_NEAR(look.error, error, 0.01 * error + 1e-6) << "shape " << choice.shape;
        const convert::SeenLook coarse = view_->Look(seen, choice, true);
        EXPECT_NEAR(coarse.similarity, coarse_similarity, 2e-3) << "shape " << choice.shape;
        EXPECT_NEAR(coarse.error, coarse_error, 0.01 * coarse_error + 1e-6)
            << "shape " << choice.shape;
    }
}

} // namespace
