// The second look at each cell beside its neighbours as drawn: its score against the figure it

#include "converted_screen.h"
// stands for, and what it does to the engine's pictures.
#include "convert/cell_refinement.h"
#include "convert/cell_search.h"
#include "convert/picture_encoder.h"
#include "convert/picture_metrics.h"

#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::FlatPicture;

using convert::ShapeChoice;

class CellRefinementTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        font_ = pc::LoadRomFont(&error);
        ASSERT_TRUE(font_) << error;
    }

    static pc::RgbImage Render(const convert::TextCells& cells) {
        return testing_support::DrawConverted(*font_, cells);
    }

    static pc::RgbImage Render(const convert::CellSearch& search,
                               const std::vector<ShapeChoice>& choices) {
        convert::TextCells cells{};
        for (size_t i = 0; i < choices.size(); ++i) {
            const convert::CellChoice cell = search.ToCell(choices[i]);
            cells[i * 2] = cell.character;
            cells[i * 2 + 1] = cell.attribute;
        }
        return Render(cells);
    }

    // Smooth colour waves with a moving phase: every cell between palette colours.
    static pc::RgbImage Waves(double phase) {
        return testing_support::ColourWaves(phase, 0.05, 0.07, 0.02, 0.03);
    }

    // A fixed run of pseudo-random numbers from `seed`, and drawings of any of `shapes` shapes
    // in any two colours made from them.
    struct Random {
        uint32_t seed;
        int shapes;
        int Next(int below) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<int>((seed >> 16) % static_cast<uint32_t>(below));
        }
        ShapeChoice Choice() {
            return ShapeChoice{static_cast<int16_t>(Next(shapes)), static_cast<uint8_t>(Next(16)),
                               static_cast<uint8_t>(Next(16))};
        }
    };

    static inline std::optional<pc::RomFont> font_;
};

const convert::RefineRunner kInOrder = [](int count, const std::function<void(int)>& task) {
    for (int i = 0; i < count; ++i)
        task(i);
};

// The score of a cell's candidates, beside random neighbours, ranks them as the figure over
// the whole picture does: wherever the figure tells two apart clearly, the score orders them
// the same way, and the score's best is the figure's best or within a hair of it.
TEST_F(CellRefinementTest, ScoreRanksCandidatesAsTheFigureDoes) {
    const convert::CellSearch search(font_->cga);
    const int shapes = static_cast<int>(search.shapes().size());
    Random random{77u, shapes};
    const pc::RgbImage source = Waves(0.4);
    std::vector<ShapeChoice> drawing(1000);
    for (ShapeChoice& choice : drawing)
        choice = random.Choice();
    convert::CellRefinement refinement(search, convert::kPictureWidth, convert::kPictureHeight);
    bool flags[1000];
    for (bool& flag : flags)
        flag = true;
    refinement.Prepare(source, drawing.data(), flags, kInOrder);
    const double base = convert::SsimView(source, Render(search, drawing));
    int compared = 0;
    // Cells inside the picture and at its edges and corners.
    for (int cell : {0, 39, 507, 512, 133, 960, 999, 620}) {
        std::vector<ShapeChoice> candidates(6);
        for (ShapeChoice& choice : candidates)
            choice = random.Choice();
        std::vector<float> scores(candidates.size());
        refinement.Score(cell, candidates.data(), static_cast<int>(candidates.size()), 0.0f,
                         scores.data());
        std::vector<double> figures;
        for (const ShapeChoice& choice : candidates) {
            std::vector<ShapeChoice> changed = drawing;
            changed[cell] = choice;
            figures.push_back(convert::SsimView(source, Render(search, changed)) - base);
        }
        size_t best_score = 0, best_figure = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (scores[i] > scores[best_score])
                best_score = i;
            if (figures[i] > figures[best_figure])
                best_figure = i;
            for (size_t j = 0; j < i; ++j) {
                if (std::abs(figures[i] - figures[j]) < 2e-5)
                    continue;
                ++compared;
                EXPECT_EQ(figures[i] > figures[j], scores[i] > scores[j])
                    << "cell " << cell << " candidates " << i << ", " << j << ": figure "
                    << figures[i] << " and " << figures[j] << ", score " << scores[i] << " and "
                    << scores[j];
            }
        }
        EXPECT_GT(figures[best_score], figures[best_figure] - 2e-5) << "cell " << cell;
    }
    EXPECT_GT(compared, 40);
}

// Score, several candidates a cell in lanes from what they share, gives the bits ScorePlain
// gives candidate by candidate, in eight lanes and in four, for every cell (the picture's edges
// and corners cut its windows short) and every number of candidates, on a picture of waves
// broken by noise and by black and white bands (the sRGB table's ends), after some redrawing;
// and the preparation in eight lanes gives what it gives in four.
TEST_F(CellRefinementTest, ScoreGivesThePlainFormsBits) {
    const convert::CellSearch search(font_->cga);
    const int shapes = static_cast<int>(search.shapes().size());
    Random random{5u, shapes};
    pc::RgbImage source = Waves(2.0);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = source.pixels[(y * source.width + x) * 3 + c];
                v = (y / 13) % 5 == 1 ? 0 : (x / 17) % 6 == 2 ? 255 : (v + random.Next(40)) % 256;
            }
    std::vector<ShapeChoice> drawing(1000);
    for (ShapeChoice& choice : drawing)
        choice = random.Choice();
    bool flags[1000];
    for (bool& flag : flags)
        flag = true;
    // One prepared in eight lanes where the processor has them, one in four.
    convert::CellRefinement refinement(search, convert::kPictureWidth, convert::kPictureHeight);
    convert::CellRefinement narrow_stage(search, convert::kPictureWidth, convert::kPictureHeight);
    narrow_stage.UseWideLanes(false);
    refinement.Prepare(source, drawing.data(), flags, kInOrder);
    narrow_stage.Prepare(source, drawing.data(), flags, kInOrder);
    for (int cell = 0; cell < 1000; cell += 7) {
        const ShapeChoice choice = random.Choice();
        refinement.Redraw(cell, choice);
        narrow_stage.Redraw(cell, choice);
    }
    int compared = 0;
    for (int cell = 0; cell < 1000; ++cell) {
        const int count = 1 + cell % convert::kMaxRefineCandidates;
        std::vector<ShapeChoice> candidates(count);
        for (ShapeChoice& choice : candidates)
            choice = random.Choice();
        candidates[0] = refinement.drawn(cell);
        std::vector<float> plain(count), narrow(count), wide(count), narrow_prepared(count);
        refinement.ScorePlain(cell, candidates.data(), count, 20.0f, plain.data());
        narrow_stage.ScorePlain(cell, candidates.data(), count, 20.0f, narrow_prepared.data());
        refinement.UseWideLanes(false);
        refinement.Score(cell, candidates.data(), count, 20.0f, narrow.data());
        refinement.UseWideLanes(true);
        refinement.Score(cell, candidates.data(), count, 20.0f, wide.data());
        for (int n = 0; n < count; ++n) {
            ASSERT_EQ(std::bit_cast<uint32_t>(plain[n]), std::bit_cast<uint32_t>(narrow[n]))
                << "cell " << cell << " candidate " << n << ": " << plain[n] << " " << narrow[n];
            ASSERT_EQ(std::bit_cast<uint32_t>(plain[n]), std::bit_cast<uint32_t>(wide[n]))
                << "cell " << cell << " candidate " << n << ": " << plain[n] << " " << wide[n];
            ASSERT_EQ(std::bit_cast<uint32_t>(plain[n]),
                      std::bit_cast<uint32_t>(narrow_prepared[n]))
                << "cell " << cell << " candidate " << n << ", prepared in four lanes";
            compared += plain[n] != 0.0f;
        }
    }
    EXPECT_GT(compared, 8000);
}

// Redrawing one cell leaves the stage where drawing the whole picture anew leaves it: the
// scores of its neighbours' candidates are the same either way.
TEST_F(CellRefinementTest, RedrawMatchesADrawingMadeAfresh) {
    const convert::CellSearch search(font_->cga);
    const pc::RgbImage source = Waves(1.1);
    std::vector<ShapeChoice> drawing(1000, ShapeChoice{0, 3, 3});
    bool flags[1000];
    for (bool& flag : flags)
        flag = true;
    convert::CellRefinement redrawn(search, convert::kPictureWidth, convert::kPictureHeight);
    redrawn.Prepare(source, drawing.data(), flags, kInOrder);
    const ShapeChoice pattern{static_cast<int16_t>(search.shapes().size() / 2), 14, 1};
    redrawn.Redraw(451, pattern);
    drawing[451] = pattern;
    convert::CellRefinement fresh(search, convert::kPictureWidth, convert::kPictureHeight);
    fresh.Prepare(source, drawing.data(), flags, kInOrder);
    const ShapeChoice candidates[3] = {{0, 7, 7}, pattern, {0, 1, 1}};
    for (int cell : {450, 452, 411, 491, 453}) {
        float a[3], b[3];
        redrawn.Score(cell, candidates, 3, 20.0f, a);
        fresh.Score(cell, candidates, 3, 20.0f, b);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(a[i], b[i], 1e-3f) << cell << " " << i;
    }
}

// The engine with the stage against the engine without it, scored by the figure: on flat
// fields of in-between colours (where a pattern's ripple costs the figure more than its tone
// gains, or less) it is never worse than the first choices, nor than the nearest colours drawn
// flat; on moving colour waves it is better than both. (A field of 75 % yellow, C0 C0 01, is
// the exception to the second: its first choice, a pattern lighting blue, is worse than the
// flat brown, but so is one flat cell among those patterns, so no single cell's second look
// turns the field flat. Only the first is asked of it.)
TEST_F(CellRefinementTest, PicturesScoreAtLeastAsWellAsWithoutIt) {
    auto figure = [&](const pc::RgbImage& source, int passes, convert::Dither dither) {
        convert::PictureEncoderOptions options;
        options.dither = dither;
        options.weights.refine_passes = passes;
        convert::PictureEncoder encoder(font_->cga, options);
        return convert::SsimView(source, Render(encoder.EncodeNext(source)));
    };
    constexpr int passes = 1; // as kesconvert --refine
    struct Case {
        uint32_t rgb;
        bool beats_flat;
    };
    for (const Case c : {Case{0x808080, true}, Case{0xDCD8CF, true}, Case{0x3050A0, true},
                         Case{0xC89870, true}, Case{0x00C0C0, true}, Case{0xC0C001, false}}) {
        const pc::RgbImage source = FlatPicture(c.rgb);
        const double refined = figure(source, passes, convert::Dither::Pattern);
        EXPECT_GE(refined, figure(source, 0, convert::Dither::Pattern) - 1e-4) << std::hex << c.rgb;
        if (c.beats_flat) {
            EXPECT_GE(refined, figure(source, 0, convert::Dither::None) - 1e-3)
                << std::hex << c.rgb;
        }
    }
    const pc::RgbImage waves = Waves(0.0);
    const double refined = figure(waves, passes, convert::Dither::Pattern);
    EXPECT_GT(refined, figure(waves, 0, convert::Dither::Pattern) + 0.005);
    EXPECT_GT(refined, figure(waves, 0, convert::Dither::None) + 0.01);
}

// On a moving clip the stage changes cells (so what follows checks it at work), and what it
// draws does not depend on the threads.
TEST_F(CellRefinementTest, RefinedMovieDoesNotDependOnThreads) {
    auto options = [](int threads, int passes) {
        convert::PictureEncoderOptions o;
        o.threads = threads;
        o.weights.refine_passes = passes;
        return o;
    };
    constexpr int passes = 1; // as kesconvert --refine
    convert::PictureEncoder one(font_->cga, options(1, passes));
    convert::PictureEncoder four(font_->cga, options(4, passes));
    convert::PictureEncoder unrefined(font_->cga, options(4, 0));
    // The four-thread encoder takes the clip as one batch, as kesconvert gives it.
    std::vector<pc::RgbImage> pictures;
    for (int frame = 0; frame < 4; ++frame)
        pictures.push_back(Waves(frame * 0.25));
    std::vector<convert::TextCells> batch(pictures.size());
    four.EncodeBatch(pictures, batch);
    int differing = 0;
    for (int frame = 0; frame < 4; ++frame) {
        const pc::RgbImage& picture = pictures[frame];
        const convert::TextCells a = one.EncodeNext(picture);
        EXPECT_EQ(a, batch[frame]) << frame;
        const convert::TextCells b = unrefined.EncodeNext(picture);
        for (size_t i = 0; i < a.size(); i += 2)
            differing += a[i] != b[i] || a[i + 1] != b[i + 1];
    }
    EXPECT_GT(differing, 100);
}

} // namespace
