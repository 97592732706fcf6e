#include "convert/cell_search.h"
#include "convert/cell_structure.h"

#include "pc/capture/rom_font.h"
#include "pc/colour/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using convert::CellChoice;
using convert::CellPixels;
using convert::CellSearch;

// An 8x8 block of pixels, R, G, B.
using Block = std::array<uint8_t, 8 * 8 * 3>;

class CellSearchTest : public testing::Test {
  protected:
    // The search is built from the loaded font's table, so the font comes first; if loading fails,
    // the ASSERT returns before the search is built.
    static void SetUpTestSuite() {
        std::string error;
        font_ = pc::LoadRomFont(&error);
        ASSERT_TRUE(font_) << error;
        search_.emplace(font_->cga);
    }

    static const CellSearch& search() { return *search_; }
    static const pc::FontTable& font() { return font_->cga; }

    static void SetPixel(Block& block, int x, int y, uint32_t rgb) {
        // Rows of 8 pixels at 3 bytes each: pixel (2, 1) starts at byte (1 * 8 + 2) * 3 = 30.
        uint8_t* p = &block[(y * 8 + x) * 3];
        p[0] = static_cast<uint8_t>(rgb >> 16);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb);
    }

    // The block a character draws in two palette colours, straight from the font table.
    static Block Draw(uint8_t character, int foreground, int background) {
        Block block{};
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // The top bit of a row is its leftmost pixel: x = 3 tests 0x10.
                const bool lit = font().Row(character, y) & (0x80 >> x);
                SetPixel(block, x, y, pc::kCgaPalette[lit ? foreground : background]);
            }
        }
        return block;
    }
    static Block Draw(CellChoice choice) {
        return Draw(choice.character, choice.foreground(), choice.background());
    }

    static void SetFlat(Block& block, uint32_t rgb) {
        for (int i = 0; i < 64; ++i)
            SetPixel(block, i % 8, i / 8, rgb);
    }

    // Hands over a pointer into the block and a row length of 24 bytes, so the block must outlive
    // the call that reads it.
    static CellPixels Pixels(const Block& block) { return {block.data(), 8 * 3}; }

    static int64_t SquaredError(const Block& a, const Block& b) {
        int64_t total = 0;
        // Bytes promote to int before the subtraction, so a negative difference does not wrap
        // before it is squared.
        for (size_t i = 0; i < a.size(); ++i)
            total += (a[i] - b[i]) * (a[i] - b[i]);
        return total;
    }

    static std::optional<pc::RomFont> font_;
    static std::optional<CellSearch> search_;
};
std::optional<pc::RomFont> CellSearchTest::font_;
std::optional<CellSearch> CellSearchTest::search_;

TEST_F(CellSearchTest, FlatCellIsSpaceOrFullBlockInItsExactColour) {
    for (int colour = 0; colour < 16; ++colour) {
        const Block block = Draw(0x20, 0, colour);
        // No sum of squares is -1, so the 0 expected below also shows that Best stored a result.
        int64_t error = -1;
        const CellChoice choice = search().Best(Pixels(block), &error);
        EXPECT_TRUE(choice.character == 0x20 || choice.character == 0xDB) << colour;
        EXPECT_EQ(choice.background(), colour);
        // The colour no pixel shows is the same, so equal pictures give equal cells.
        EXPECT_EQ(choice.foreground(), colour);
        EXPECT_EQ(error, 0);
    }
}

TEST_F(CellSearchTest, HalfSplitCellIsHalfBlockInBothColours) {
    struct Case {
        uint32_t first, second;
        bool vertical; // first colour on top (else on the left)
    };
    for (const Case& c : {Case{0xFF5555, 0x0000AA, true}, Case{0x000000, 0xFFFFFF, true},
                          Case{0x55FF55, 0xAA5500, false}, Case{0xAAAAAA, 0x555555, false}}) {
        Block block{};
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x)
                SetPixel(block, x, y, (c.vertical ? y : x) < 4 ? c.first : c.second);
        }
        int64_t error = -1;
        const CellChoice choice = search().Best(Pixels(block), &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(Draw(choice), block);
        // Either half passes, since 0xDF in one pair of colours draws the same pixels as 0xDC with
        // the pair swapped.
        if (c.vertical)
            EXPECT_TRUE(choice.character == 0xDC || choice.character == 0xDF);
        else
            EXPECT_TRUE(choice.character == 0xDD || choice.character == 0xDE);
    }
}

TEST_F(CellSearchTest, EveryGlyphInTwoColoursIsFoundExactly) {
    for (int character = 0; character < 256; ++character) {
        const int foreground = (character * 7 + 3) % 16;
        // The step from the foreground is 1 to 15, so the two colours always differ. Character 65
        // gets foreground 458 % 16 = 10 and background (10 + 1 + 5) % 16 = 0.
        const int background = (foreground + 1 + character % 15) % 16;
        const Block block = Draw(static_cast<uint8_t>(character), foreground, background);
        int64_t error = -1;
        const CellChoice choice = search().Best(Pixels(block), &error);
        EXPECT_EQ(error, 0) << character;
        // Pictures are compared, not codes, because different characters or swapped colours can
        // draw the same block.
        EXPECT_EQ(Draw(choice), block) << character;
    }
}

TEST_F(CellSearchTest, ColourIsThePaletteColourNearestTheMean) {
    // Flat grey 100: 55h (85) is nearer than AAh (170); a cell of dark and light halves is
    // still best as the two nearest colours.
    Block grey{};
    for (int i = 0; i < 64; ++i)
        SetPixel(grey, i % 8, i / 8, 0x646464);
    EXPECT_EQ(search().Best(Pixels(grey)).background(), 8);

    Block split{};
    for (int i = 0; i < 64; ++i)
        SetPixel(split, i % 8, i / 8, i / 8 < 4 ? 0x1010A0 : 0xF0F060);
    const CellChoice choice = search().Best(Pixels(split));
    // The top is 612 in squared distance from 0000AAh (16, 16 and 10 off), the bottom 571 from
    // FFFF55h (15, 15 and 11 off).
    EXPECT_EQ(Draw(choice), Draw(0xDF, 1, 14));
}

TEST_F(CellSearchTest, BestMatchesBruteForceOverEveryGlyphAndColourPair) {
    uint32_t seed = 12345;
    auto next = [&] {
        // The fixed seed and wrapping unsigned arithmetic repeat the same blocks on every run.
        seed = seed * 1103515245 + 12345;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int trial = 0; trial < 4; ++trial) {
        Block block{};
        // Smooth noise: a gradient plus noise, different per trial.
        for (int i = 0; i < 64; ++i) {
            const int x = i % 8, y = i / 8;
            for (int channel = 0; channel < 3; ++channel) {
                const int value = (x * 20 + y * 9 * (channel + 1) + trial * 50) % 256;
                // Sums past 255 start again from 0: at x = y = 7, channel 2, trial 3, the gradient
                // is 479 % 256 = 223, and noise of 63 makes it 30.
                block[i * 3 + channel] = static_cast<uint8_t>((value + next() % 64) % 256);
            }
        }
        int64_t brute = INT64_MAX;
        // Tries all 256 * 16 * 16 = 65536 drawings, equal colours included, as the reference
        // minimum.
        for (int character = 0; character < 256; ++character) {
            for (int foreground = 0; foreground < 16; ++foreground) {
                for (int background = 0; background < 16; ++background) {
                    brute =
                        std::min(brute, SquaredError(block, Draw(static_cast<uint8_t>(character),
                                                                 foreground, background)));
                }
            }
        }
        int64_t error = -1;
        const CellChoice choice = search().Best(Pixels(block), &error);
        // The reported error, the redrawn choice and Error must all reach the minimum; the choice
        // itself is not compared, as drawings can tie.
        EXPECT_EQ(error, brute) << trial;
        EXPECT_EQ(SquaredError(block, Draw(choice)), brute) << trial;
        EXPECT_EQ(search().Error(Pixels(block), choice), brute) << trial;
    }
}

// The lit sums every shape gets, whichever way the processor computes them, are the sums of its
// lit pixels counted one by one: cells inside a wider picture (rows a stride apart), all white
// (every channel's sum at its largest), noise, and one channel alone (no channel leaks into
// another).
TEST_F(CellSearchTest, ShapeSumsAreTheLitPixelsSums) {
    constexpr int kWidth = 24, kHeight = 9; // three cells across, a row beyond them
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return static_cast<uint8_t>(seed >> 16);
    };
    std::vector<uint8_t> white(kWidth * kHeight * 3, 255), noise(white.size()), blue(white.size());
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = next();
        blue[i] = i % 3 == 2 ? static_cast<uint8_t>(255 - i % 7) : 0;
    }
    const std::vector<convert::CellShape>& shapes = search().shapes();
    std::vector<convert::ChannelSums> lit(shapes.size());
    for (const std::vector<uint8_t>* picture : {&white, &noise, &blue}) {
        for (int cell = 0; cell < 3; ++cell) {
            const uint8_t* origin = picture->data() + (cell * 8 + (cell == 2)) * 3;
            const CellPixels pixels{origin + (cell == 1 ? kWidth * 3 : 0), kWidth * 3};
            const convert::ChannelSums total = search().ShapeSums(pixels, lit.data());
            int32_t all[3] = {0, 0, 0};
            for (size_t s = 0; s < shapes.size(); ++s) {
                int32_t sums[3] = {0, 0, 0};
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            const int value = pixels.Row(y)[x * 3 + c];
                            if (shapes[s].Lit(x, y))
                                sums[c] += value;
                            if (s == 0)
                                all[c] += value;
                        }
                    }
                }
                ASSERT_EQ(lit[s].r, sums[0]) << s;
                ASSERT_EQ(lit[s].g, sums[1]) << s;
                ASSERT_EQ(lit[s].b, sums[2]) << s;
            }
            EXPECT_EQ(total.r, all[0]);
            EXPECT_EQ(total.g, all[1]);
            EXPECT_EQ(total.b, all[2]);
        }
    }
}

// The two colours of least cost, the lower colour first on a tie, against a sort of all 16: ties
// at the least and at the second, the least last, negative costs and the largest ones.
TEST(TwoNearestTest, AreTheLeastTwoByCostThenColour) {
    uint32_t seed = 3;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    std::vector<std::array<int32_t, 16>> tables;
    tables.push_back({});                                               // all tied
    tables.push_back({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1}); // least last
    tables.push_back({5, 3, 7, 3, 8, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}); // three tied least
    tables.push_back({4, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}); // the second tied
    for (const int least : {0, 7}) {
        std::array<int32_t, 16> largest; // the second among the largest
        largest.fill(INT32_MAX);
        largest[least] = INT32_MIN;
        tables.push_back(largest);
    }
    for (int trial = 0; trial < 200; ++trial) {
        std::array<int32_t, 16> costs;
        for (int32_t& cost : costs)
            cost = static_cast<int32_t>(next() % 8) - 4 + (trial % 2 ? 0 : 1000000);
        tables.push_back(costs);
    }
    for (const std::array<int32_t, 16>& costs : tables) {
        std::array<int, 16> order;
        for (int c = 0; c < 16; ++c)
            order[c] = c;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return costs[a] < costs[b]; });
        int out[2] = {-1, -1};
        convert::TwoNearest(costs.data(), out);
        ASSERT_EQ(out[0], order[0]);
        ASSERT_EQ(out[1], order[1]);
    }
}

// The luma change summed over pixels, whichever way the processor sums it, is each pixel's
// counted alone: runs of 16 pixels and the pixels after them (counts 0 to 196, the seen cell's
// copy), the largest changes both ways in each channel alone and in all three, and noise.
TEST(LumaChangeSumTest, IsEachPixelsChangeSummed) {
    constexpr int kMostPixels = 196;
    uint32_t seed = 11;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return static_cast<uint8_t>(seed >> 16);
    };
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> cases;
    for (int channel = 0; channel < 4; ++channel) {
        std::vector<uint8_t> a(kMostPixels * 3, 0), b(kMostPixels * 3, 0);
        for (int i = 0; i < kMostPixels * 3; ++i) {
            if (channel == 3 || i % 3 == channel)
                (i / 3 % 2 ? a : b)[i] = 255; // up in one pixel, down in the next
        }
        cases.push_back({a, b});
    }
    std::vector<uint8_t> a(kMostPixels * 3), b(kMostPixels * 3);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = next();
        b[i] = next();
    }
    cases.push_back({a, b});
    for (const auto& [from, to] : cases) {
        for (const int pixels : {0, 1, 15, 16, 17, 47, 64, 100, kMostPixels}) {
            int32_t expected = 0;
            for (int p = 0; p < pixels; ++p) {
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d += (c == 0 ? 77 : c == 1 ? 150 : 29) * (from[p * 3 + c] - to[p * 3 + c]);
                expected += d < 0 ? -d : d;
            }
            ASSERT_EQ(convert::LumaChangeSum(from.data(), to.data(), pixels), expected) << pixels;
        }
    }
}

// The sharp scores of one shape's colour pairs from its colour costs are each pair's own score,
// bit for bit: shapes across the set, the space among them, every pair of a few colours.
TEST_F(CellSearchTest, ShapeChoiceScoresAreEachChoicesScore) {
    uint32_t seed = 5;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return static_cast<uint8_t>(seed >> 16);
    };
    const std::vector<convert::CellShape>& shapes = search().shapes();
    std::vector<convert::ChannelSums> lit(shapes.size());
    for (int trial = 0; trial < 4; ++trial) {
        Block block{};
        for (uint8_t& value : block)
            value = next();
        convert::CellStatistics stats;
        stats.total = search().ShapeSums(Pixels(block), lit.data());
        stats.squares = convert::SumsOfSquares(Pixels(block));
        stats.lit = lit.data();
        for (size_t s = 0; s < shapes.size(); s += 37) {
            const convert::ChannelSums unlit{stats.total.r - lit[s].r, stats.total.g - lit[s].g,
                                             stats.total.b - lit[s].b};
            int32_t lit_costs[16], unlit_costs[16];
            convert::ColourCosts(lit[s], shapes[s].lit, lit_costs);
            convert::ColourCosts(unlit, 64 - shapes[s].lit, unlit_costs);
            std::vector<convert::ShapeChoice> choices;
            for (const int f : {0, 4, 9, 15})
                for (const int b : {0, 7, 15})
                    choices.push_back({static_cast<int16_t>(s), static_cast<uint8_t>(f),
                                       static_cast<uint8_t>(b)});
            std::vector<float> scores(choices.size());
            convert::ShapeChoiceScores(search(), stats, static_cast<int>(s), lit_costs, unlit_costs,
                                       choices.data(), static_cast<int>(choices.size()), 50.0f,
                                       scores.data());
            for (size_t i = 0; i < choices.size(); ++i)
                ASSERT_EQ(scores[i], convert::ChoiceScore(search(), stats, choices[i], 50.0f))
                    << s << " " << i;
        }
    }
}

// The first stage's ranking is the full sort of every shape's cost (its two nearest colours'
// squared-error terms, in float as the ranking computes them), the earlier shape first on a tie:
// flat cells (where many shapes tie), two-colour glyph cells and noise, for several counts.
TEST_F(CellSearchTest, RankedShapesAreTheLeastCostsOfAll) {
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return static_cast<uint8_t>(seed >> 16);
    };
    std::vector<Block> blocks;
    for (const uint32_t rgb : {0x000000u, 0xFFFFFFu, 0x808080u, 0x55FFFFu}) {
        blocks.emplace_back();
        SetFlat(blocks.back(), rgb);
    }
    for (const int character : {0x41, 0xB1, 0xDB, 0x2F})
        blocks.push_back(Draw(static_cast<uint8_t>(character), 14, 1));
    for (int trial = 0; trial < 6; ++trial) {
        blocks.emplace_back();
        for (uint8_t& value : blocks.back())
            value = trial < 3 ? next() : static_cast<uint8_t>(100 + next() % 24);
    }
    const std::vector<convert::CellShape>& shapes = search().shapes();
    std::vector<convert::ChannelSums> lit(shapes.size());
    for (const Block& block : blocks) {
        convert::CellStatistics stats;
        stats.total = search().ShapeSums(Pixels(block), lit.data());
        stats.squares = convert::SumsOfSquares(Pixels(block));
        stats.lit = lit.data();
        std::vector<std::pair<float, int>> all;
        for (size_t s = 0; s < shapes.size(); ++s) {
            float least_lit = 0, least_unlit = 0;
            for (int c = 0; c < 16; ++c) {
                const float r = 2.0f * static_cast<float>(pc::kCgaPalette[c] >> 16 & 0xFF),
                            g = 2.0f * static_cast<float>(pc::kCgaPalette[c] >> 8 & 0xFF),
                            b = 2.0f * static_cast<float>(pc::kCgaPalette[c] & 0xFF);
                const float norm = (r * r + g * g + b * b) / 4;
                const float base = 64 * norm - (r * static_cast<float>(stats.total.r) +
                                                g * static_cast<float>(stats.total.g) +
                                                b * static_cast<float>(stats.total.b));
                const float n = static_cast<float>(shapes[s].lit);
                const float dot = r * static_cast<float>(lit[s].r) +
                                  g * static_cast<float>(lit[s].g) +
                                  b * static_cast<float>(lit[s].b);
                const float lit_cost = n * norm - dot, unlit_cost = base - n * norm + dot;
                least_lit = c == 0 ? lit_cost : std::min(least_lit, lit_cost);
                least_unlit = c == 0 ? unlit_cost : std::min(least_unlit, unlit_cost);
            }
            all.push_back({least_lit + least_unlit, static_cast<int>(s)});
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const int wanted : {1, 8, 32}) {
            int ranked[convert::kMaxCandidates];
            ASSERT_EQ(convert::RankShapes(search(), stats, wanted, ranked), wanted);
            for (int i = 0; i < wanted; ++i)
                ASSERT_EQ(ranked[i], all[i].second) << wanted << " " << i;
        }
    }
}

} // namespace
