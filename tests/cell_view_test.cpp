// The seen score's shortcuts change nothing the engine chooses: a look given up early is one that
// could not have reached its floor, a look carried through is the full look to the last bit, a
// cell's best choice reports the score its choice has, and the nearest mixes are those a scan of
// every mixing drawing finds.
#include "convert/cell_search.h"
#include "convert/cell_structure.h"
#include "convert/cell_view.h"
#include "convert/cell_weights.h"
#include "pc/capture/rgb_image.h"
#include "pc/capture/rom_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using convert::CellSearch;
using convert::CellStatistics;
using convert::CellView;
using convert::CellWeights;
using convert::ChannelSums;
using convert::SeenCell;
using convert::SeenLook;
using convert::ShapeChoice;

constexpr int kWidth = 320, kHeight = 200;

// Pictures of the kinds of cells the engine meets: noise, a smooth colour ramp, hard edges of
// saturated colours, and one flat in-between tone.
std::vector<pc::RgbImage> Pictures() {
    std::vector<pc::RgbImage> pictures(4);
    uint32_t seed = 7;
    for (size_t p = 0; p < pictures.size(); ++p) {
        pc::RgbImage& image = pictures[p];
        image.Resize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* pixel = &image.pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1103515245 + 12345;
                    int value = 0;
                    if (p == 0)
                        value = static_cast<int>(seed >> 16 & 255);
                    else if (p == 1)
                        value = (x * (c + 1) + y * (3 - c)) % 256;
                    else if (p == 2)
                        value = ((x / 5 + y / 7 + c) % 3 == 0) ? 255 : 0;
                    else
                        value = c == 2 ? 96 : 150;
                    pixel[c] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return pictures;
}

class CellViewTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        font_ = pc::LoadRomFont(&error);
        ASSERT_TRUE(font_) << error;
        search_.emplace(font_->cga);
        view_.emplace(*search_);
        pictures_ = Pictures();
    }

    static const CellSearch& search() { return *search_; }
    static const CellView& view() { return *view_; }

    // Cells at the picture's corners and edges (where the blur repeats edge pixels) and inside.
    static std::vector<std::pair<int, int>> Places() {
        return {{0, 0}, {39, 0}, {0, 24}, {39, 24}, {17, 11}, {5, 20}};
    }

    // The choices every cell is looked at in: every shape in a few colour pairs.
    static std::vector<ShapeChoice> Choices() {
        std::vector<ShapeChoice> choices;
        const int shapes = static_cast<int>(search().shapes().size());
        for (int s = 0; s < shapes; s += 3) {
            for (int pair = 0; pair < 3; ++pair) {
                choices.push_back({static_cast<int16_t>(s), static_cast<uint8_t>((s + pair) % 16),
                                   static_cast<uint8_t>((s * 7 + pair * 5 + 1) % 16)});
            }
        }
        return choices;
    }

    static inline std::optional<pc::RomFont> font_;
    static inline std::optional<CellSearch> search_;
    static inline std::optional<CellView> view_;
    static inline std::vector<pc::RgbImage> pictures_;
};

float Score(const SeenLook& look, const CellWeights& weights, float other) {
    return weights.seen_similarity * look.similarity - weights.view_weight * look.error + other;
}

TEST_F(CellViewTest, LookGivenUpOnlyBelowItsFloorAndOtherwiseExact) {
    CellWeights heavy_error, similarity_only, error_only;
    heavy_error.view_weight = 200;
    similarity_only.view_weight = 0;
    similarity_only.seen_similarity = 2;
    error_only.seen_similarity = 0;
    const CellWeights weight_sets[] = {CellWeights{}, heavy_error, similarity_only, error_only};
    const float floor_offsets[] = {-1.0f, -0.01f, 0.0f, 0.01f, 0.3f, 1.0f};
    const std::vector<ShapeChoice> choices = Choices();
    int given_up = 0, carried = 0, far_floors = 0, given_up_far = 0;
    for (const pc::RgbImage& picture : pictures_) {
        for (const auto& [column, row] : Places()) {
            SeenCell seen;
            view().See(picture, column, row, seen);
            for (const CellWeights& weights : weight_sets) {
                for (const bool coarse : {true, false}) {
                    for (size_t i = 0; i < choices.size(); ++i) {
                        const float other = static_cast<float>(i % 7) * 0.2f - 0.6f;
                        const SeenLook full = view().Look(seen, choices[i], coarse);
                        const float score = Score(full, weights, other);
                        for (const float offset : floor_offsets) {
                            const float floor = score + offset;
                            far_floors += offset == 1.0f;
                            SeenLook look;
                            if (view().LookAtLeast(seen, choices[i], coarse, weights, other, floor,
                                                   &look)) {
                                ++carried;
                                ASSERT_EQ(look.error, full.error);
                                ASSERT_EQ(look.similarity, full.similarity);
                            } else {
                                ++given_up;
                                given_up_far += offset == 1.0f;
                                ASSERT_LT(score, floor) << "given up at a floor its score reaches";
                            }
                        }
                    }
                }
            }
        }
    }
    // Both ways are taken: a floor well above the score ends many looks early.
    EXPECT_GT(given_up_far, far_floors / 10);
    EXPECT_GT(carried, given_up);
}

TEST_F(CellViewTest, BestSeenChoiceReportsItsChoicesScore) {
    const CellWeights weights;
    std::vector<ChannelSums> lit(search().shapes().size());
    for (const pc::RgbImage& picture : pictures_) {
        for (const auto& [column, row] : Places()) {
            const convert::CellPixels pixels{
                picture.pixels.data() + (row * 8 * kWidth + column * 8) * 3, kWidth * 3};
            CellStatistics stats;
            stats.total = search().ShapeSums(pixels, lit.data());
            stats.squares = convert::SumsOfSquares(pixels);
            stats.lit = lit.data();
            SeenCell seen;
            view().See(picture, column, row, seen);
            float score = 0;
            const ShapeChoice best =
                convert::BestSeenChoice(search(), view(), stats, seen, weights, &score);
            const float exact = convert::SeenScore(search(), view(), stats, seen, weights, best);
            EXPECT_EQ(score, exact);
            // The kept choice's bounded score: exact when it reaches the floor, else below it.
            for (const float floor : {exact - 0.5f, exact, exact + 0.05f, exact + 2.0f}) {
                float bounded = 0;
                if (convert::SeenScoreAtLeast(search(), view(), stats, seen, weights, best, floor,
                                              &bounded)) {
                    EXPECT_EQ(bounded, exact);
                } else {
                    EXPECT_LT(exact, floor);
                }
            }
        }
    }
}

// Every mixing drawing in the order the view lists them: the flat cells, then each mixing shape
// in every ordered pair of two colours.
std::vector<ShapeChoice> AllMixes(const CellView& view) {
    std::vector<ShapeChoice> all;
    for (int c = 0; c < 16; ++c)
        all.push_back({0, static_cast<uint8_t>(c), static_cast<uint8_t>(c)});
    for (int s : view.mixing_shapes()) {
        for (int f = 0; f < 16; ++f) {
            for (int b = 0; b < 16; ++b) {
                if (f != b)
                    all.push_back({static_cast<int16_t>(s), static_cast<uint8_t>(f),
                                   static_cast<uint8_t>(b)});
            }
        }
    }
    return all;
}

// Two looks at once, coarse or on every pixel, give each the look it gets alone, bit for bit,
// and give one up only below the floor, with the most it could score at or above what it
// scores.
TEST_F(CellViewTest, PairedLooksAreEachLookAlone) {
    const CellWeights weights;
    const std::vector<ShapeChoice> choices = Choices();
    int given_up = 0, carried = 0;
    for (const pc::RgbImage& picture : pictures_) {
        for (const auto& [column, row] : Places()) {
            SeenCell seen;
            view().See(picture, column, row, seen);
            for (const bool coarse : {true, false})
                for (size_t i = 0; i + 1 < choices.size(); ++i) {
                    const ShapeChoice pair[2] = {choices[i], choices[(i * 7 + 3) % choices.size()]};
                    const float other[2] = {static_cast<float>(i % 5) * 0.2f - 0.4f,
                                            static_cast<float>(i % 3) * 0.3f - 0.3f};
                    SeenLook alone[2];
                    float score[2];
                    for (int k = 0; k < 2; ++k) {
                        alone[k] = view().Look(seen, pair[k], coarse);
                        score[k] = Score(alone[k], weights, other[k]);
                    }
                    // Floors between, below and above the two scores.
                    const float low = std::min(score[0], score[1]),
                                high = std::max(score[0], score[1]);
                    for (const float floor :
                         {low - 1.0f, (low + high) / 2, high + 0.05f, high + 1.0f}) {
                        SeenLook looks[2];
                        float most[2];
                        bool known[2];
                        view().LookPairAtLeast(seen, pair, coarse, weights, other, floor, looks,
                                               most, known);
                        for (int k = 0; k < 2; ++k) {
                            if (known[k]) {
                                ++carried;
                                ASSERT_EQ(looks[k].error, alone[k].error);
                                ASSERT_EQ(looks[k].similarity, alone[k].similarity);
                            } else {
                                ++given_up;
                                ASSERT_LT(score[k], floor)
                                    << "given up at a floor its score reaches";
                                ASSERT_LT(most[k], floor);
                                ASSERT_GE(most[k], score[k]);
                            }
                        }
                    }
                }
        }
    }
    EXPECT_GT(given_up, 0);
    EXPECT_GT(carried, given_up);
}

TEST_F(CellViewTest, NearestMixesAreTheNearestOfAllInOrder) {
    const std::vector<ShapeChoice> all = AllMixes(view());
    std::vector<SeenCell> cells;
    for (const pc::RgbImage& picture : pictures_) {
        for (const auto& [column, row] : Places()) {
            cells.emplace_back();
            view().See(picture, column, row, cells.back());
        }
    }
    // Tones across the whole space, from black past white, of every hue.
    for (float l = -0.1f; l <= 1.1f; l += 0.15f) {
        for (float a = -0.3f; a <= 0.3f; a += 0.15f) {
            cells.emplace_back(cells.front());
            cells.back().mean_oklab = {l, a, -a / 2};
        }
    }
    for (const SeenCell& seen : cells) {
        std::vector<std::pair<float, int>> ranked;
        for (size_t i = 0; i < all.size(); ++i)
            ranked.push_back({view().ToneDistance(seen, all[i]), static_cast<int>(i)});
        std::sort(ranked.begin(), ranked.end());
        for (const int count : {1, 12, 32}) {
            ShapeChoice out[32];
            ASSERT_EQ(view().NearestMixes(seen, count, out), count);
            for (int i = 0; i < count; ++i) {
                // The same distances in the same order; the same drawing too unless another lies
                // at the same distance.
                ASSERT_EQ(view().ToneDistance(seen, out[i]), ranked[i].first) << i;
                const bool tied = (i > 0 && ranked[i - 1].first == ranked[i].first) ||
                                  (i + 1 < static_cast<int>(ranked.size()) &&
                                   ranked[i + 1].first == ranked[i].first);
                if (!tied) {
                    EXPECT_EQ(out[i], all[ranked[i].second]) << i;
                }
            }
        }
    }
    ShapeChoice out[32];
    EXPECT_EQ(view().NearestMixes(cells.front(), 0, out), 0);
    EXPECT_EQ(view().NearestMixes(cells.front(), 99, out), 32);
}

} // namespace
