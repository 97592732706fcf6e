#include "convert/picture_encoder.h"

#include "converted_screen.h"

#include "convert/picture_metrics.h"

#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using testing_support::FlatPicture;

using convert::PictureEncoder;
using convert::TextCells;

class PictureEncoderTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        font_ = pc::LoadRomFont(&error);
        ASSERT_TRUE(font_) << error;
    }

    static PictureEncoder Encoder(int threads, convert::Dither dither = convert::Dither::Pattern) {
        convert::PictureEncoderOptions options;
        options.threads = threads;
        options.dither = dither;
        return PictureEncoder(font_->cga, options);
    }

    // A screen drawn as the player shows it: 40x25 colour text, bright backgrounds.
    static pc::RgbImage Render(const TextCells& cells) {
        return testing_support::DrawConverted(*font_, cells);
    }

    static TextCells RandomScreen(uint32_t seed) {
        TextCells cells{};
        for (uint8_t& byte : cells) {
            seed = seed * 1103515245 + 12345;
            byte = static_cast<uint8_t>(seed >> 16);
        }
        return cells;
    }

    // A smooth picture with detail everywhere: colour waves of different frequencies.
    static pc::RgbImage Waves(double phase) {
        return testing_support::ColourWaves(phase, 0.11, 0.17, 0.05, 0.07);
    }

    // A 320x200 picture whose pixel (x, y) `paint(x, y, rgb)` sets.
    template <typename Paint>
    static pc::RgbImage Painted(Paint paint) {
        pc::RgbImage image;
        image.Resize(convert::kPictureWidth, convert::kPictureHeight);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                paint(x, y, &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3]);
        return image;
    }

    // Pictures 0 to frames - 1 of `picture` encoded one after another with `weights` (on the
    // calling thread), each with its drawing handed to `each(frame, source, screen)`; returns
    // the drawings' flicker.
    template <typename Picture, typename Each>
    static double DrawnFlicker(Picture picture, int frames, const convert::CellWeights& weights,
                               Each each) {
        convert::PictureEncoderOptions options;
        options.threads = 0;
        options.weights = weights;
        PictureEncoder encoder(font_->cga, options);
        convert::FlickerMeter drawn;
        for (int frame = 0; frame < frames; ++frame) {
            const pc::RgbImage source = picture(frame);
            const pc::RgbImage screen = Render(encoder.EncodeNext(source));
            drawn.Add(source, screen);
            each(frame, source, screen);
        }
        return drawn.Mean();
    }

    static std::optional<pc::RomFont> font_;
};
std::optional<pc::RomFont> PictureEncoderTest::font_;

TEST_F(PictureEncoderTest, PictureOfATextScreenIsDrawnExactly) {
    PictureEncoder encoder = Encoder(0);
    for (uint32_t seed : {1u, 2u}) {
        const pc::RgbImage picture = Render(RandomScreen(seed));
        EXPECT_EQ(Render(encoder.EncodeNext(picture)).pixels, picture.pixels) << seed;
    }
}

TEST_F(PictureEncoderTest, OutputDoesNotDependOnThreadCount) {
    PictureEncoder one = Encoder(1);
    PictureEncoder many = Encoder(7);
    for (int frame = 0; frame < 3; ++frame) {
        const pc::RgbImage picture = Waves(frame * 0.3);
        EXPECT_EQ(one.EncodeNext(picture), many.EncodeNext(picture)) << frame;
    }
}

// A batch goes through the same choices as its pictures one by one: each cell's memory (held,
// drifting, weighed anew) passes from picture to picture inside the batch and across batches.
TEST_F(PictureEncoderTest, BatchesGiveTheScreensOfOnePictureAtATime) {
    std::vector<pc::RgbImage> pictures;
    for (const double phase : {0.0, 0.0, 0.01, 0.02, 0.3, 0.31, 0.31, 0.9, 0.92, 1.5})
        pictures.push_back(Waves(phase));
    for (const convert::Dither dither : {convert::Dither::Pattern, convert::Dither::None}) {
        PictureEncoder single = Encoder(1, dither);
        std::vector<TextCells> expected;
        for (const pc::RgbImage& picture : pictures)
            expected.push_back(single.EncodeNext(picture));
        PictureEncoder batched = Encoder(4, dither);
        std::vector<TextCells> screens(pictures.size());
        size_t done = 0;
        for (const size_t count : {size_t{3}, size_t{1}, size_t{0}, size_t{6}}) {
            batched.EncodeBatch(std::span(pictures).subspan(done, count),
                                std::span(screens).subspan(done, count));
            done += count;
        }
        ASSERT_EQ(done, pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_EQ(screens[i], expected[i]) << "picture " << i << " dither " << int(dither);
    }
}

// An encoder that goes while its threads work through a started batch waits for them: the
// screens are whole, as a finished batch leaves them.
TEST_F(PictureEncoderTest, AnEncoderGoneMidBatchLetsItsThreadsFinish) {
    std::vector<pc::RgbImage> pictures;
    for (const double phase : {0.0, 0.4, 0.8})
        pictures.push_back(Waves(phase));
    std::vector<TextCells> expected(pictures.size());
    Encoder(1).EncodeBatch(pictures, expected);
    std::vector<TextCells> screens(pictures.size());
    {
        PictureEncoder encoder = Encoder(4);
        encoder.StartBatch(pictures, screens);
    }
    EXPECT_EQ(screens, expected);
}

TEST_F(PictureEncoderTest, StillPictureGivesStillScreen) {
    PictureEncoder encoder = Encoder(0);
    const pc::RgbImage picture = Waves(0);
    const TextCells first = encoder.EncodeNext(picture);
    EXPECT_EQ(encoder.EncodeNext(picture), first);

    // A small change inside one cell leaves every other cell as it was.
    pc::RgbImage touched = picture;
    const int cell_x = 17, cell_y = 11;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint8_t& red = touched.pixels[((cell_y * 8 + y) * touched.width + cell_x * 8 + x) * 3];
            red = static_cast<uint8_t>(red < 128 ? red + 3 : red - 3);
        }
    }
    const TextCells second = encoder.EncodeNext(touched);
    for (int cell = 0; cell < 1000; ++cell) {
        if (cell == cell_y * 40 + cell_x)
            continue;
        EXPECT_EQ(second[cell * 2], first[cell * 2]) << cell;
        EXPECT_EQ(second[cell * 2 + 1], first[cell * 2 + 1]) << cell;
    }
}

TEST_F(PictureEncoderTest, FlatPictureIsTheNearestColourEverywhere) {
    struct Case {
        uint32_t source, shown;
    };
    for (const Case& c : {Case{0x646464, 0x555555}, Case{0xF0F040, 0xFFFF55},
                          Case{0xA05010, 0xAA5500}, Case{0x000010, 0x000000}}) {
        PictureEncoder encoder = Encoder(0, convert::Dither::None);
        EXPECT_EQ(Render(encoder.EncodeNext(FlatPicture(c.source))).pixels,
                  FlatPicture(c.shown).pixels)
            << std::hex << c.source;
    }
}

// The mean colour of a rendered picture in linear light, in OKLab.
convert::Oklab SeenMean(const pc::RgbImage& image) {
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < image.pixels.size(); ++i)
        sum[i % 3] += convert::LinearOfSrgb(image.pixels[i]);
    const double n = static_cast<double>(image.pixels.size() / 3);
    return convert::OklabOfLinear(sum[0] / n, sum[1] / n, sum[2] / n);
}

double Distance(convert::Oklab a, convert::Oklab b) {
    return std::sqrt((a.l - b.l) * (a.l - b.l) + (a.a - b.a) * (a.a - b.a) +
                     (a.b - b.b) * (a.b - b.b));
}

// A flat field between palette colours is one mixing drawing in every cell (no contour, no
// noise); as seen, a grey, an off-white wall and a mid blue come out far nearer the source's
// colour than the nearest colours drawn flat. (Tan is drawn in a pattern too, but the only mix
// near it, white dots on brown, ripples too much to be chosen: its tone is not better.)
TEST_F(PictureEncoderTest, FlatInBetweenColourIsOneMixingPatternEverywhere) {
    struct Case {
        uint32_t source;
        bool nearer;
    };
    for (const Case c : {Case{0x808080, true}, Case{0xDCD8CF, true}, Case{0x3050A0, true},
                         Case{0xC89870, false}}) {
        PictureEncoder encoder = Encoder(0);
        const TextCells cells = encoder.EncodeNext(FlatPicture(c.source));
        for (size_t i = 0; i < cells.size(); i += 2)
            ASSERT_TRUE(cells[i] == cells[0] && cells[i + 1] == cells[1]) << std::hex << c.source;
        EXPECT_NE(cells[1] & 0x0F, cells[1] >> 4) << std::hex << c.source; // two colours
        if (!c.nearer)
            continue;
        const convert::Oklab wanted = SeenMean(FlatPicture(c.source));
        PictureEncoder sharp = Encoder(0, convert::Dither::None);
        EXPECT_LT(Distance(SeenMean(Render(cells)), wanted),
                  0.5 * Distance(SeenMean(Render(sharp.EncodeNext(FlatPicture(c.source)))), wanted))
            << std::hex << c.source << " drawn as " << +cells[0] << " in " << +cells[1];
    }
    // Mid grey is a shade glyph.
    PictureEncoder encoder = Encoder(0);
    const TextCells grey = encoder.EncodeNext(FlatPicture(0x808080));
    EXPECT_TRUE(grey[0] == 0xB0 || grey[0] == 0xB1 || grey[0] == 0xB2) << std::hex << +grey[0];
}

// Camera noise of a few levels on an in-between tone leaves its pattern as it is.
TEST_F(PictureEncoderTest, NoisyInBetweenToneKeepsItsPattern) {
    PictureEncoder encoder = Encoder(0);
    const TextCells first = encoder.EncodeNext(FlatPicture(0xDCD8CF));
    uint32_t seed = 5;
    for (int frame = 0; frame < 8; ++frame) {
        pc::RgbImage noisy = FlatPicture(0xDCD8CF);
        for (uint8_t& value : noisy.pixels) {
            seed = seed * 1103515245 + 12345;
            const int step = static_cast<int>(seed >> 16) % 7 - 3; // -3 to +3
            value = static_cast<uint8_t>(std::clamp(value + step, 0, 255));
        }
        EXPECT_EQ(encoder.EncodeNext(noisy), first) << frame;
    }
}

TEST_F(PictureEncoderTest, NoiseBelowMotionLeavesTheScreenStill) {
    PictureEncoder encoder = Encoder(0);
    const pc::RgbImage picture = Waves(0.5);
    const TextCells first = encoder.EncodeNext(picture);
    uint32_t seed = 99;
    for (int frame = 0; frame < 5; ++frame) {
        pc::RgbImage noisy = picture;
        for (uint8_t& value : noisy.pixels) {
            seed = seed * 1103515245 + 12345;
            const int step = static_cast<int>(seed >> 16) % 3 - 1; // -1, 0 or +1
            value = static_cast<uint8_t>(std::clamp(value + step, 0, 255));
        }
        EXPECT_EQ(encoder.EncodeNext(noisy), first) << frame;
    }
}

// A still picture beside a moving one (a pan past a wall): the still cells along the edge see
// the motion in the ring their blur reaches, but their own pixels hold, so their drawings hold
// too. Still detail (waves under a level of noise) beside a field that turns from black to
// white and back.
TEST_F(PictureEncoderTest, AStillFieldBesideMotionKeepsItsDrawing) {
    constexpr int kEdge = 160; // still left of it, column 19 its last cells
    const pc::RgbImage still = Waves(0.5);
    uint32_t seed = 7;
    auto picture = [&](int frame) {
        pc::RgbImage image = still;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                uint8_t* pixel = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1103515245 + 12345;
                    const int noise = static_cast<int>(seed >> 16) % 3 - 1; // -1, 0 or +1
                    pixel[c] = x >= kEdge
                                   ? (frame % 2 ? 0xFF : 0x00)
                                   : static_cast<uint8_t>(std::clamp(pixel[c] + noise, 0, 255));
                }
            }
        return image;
    };
    PictureEncoder encoder = Encoder(0);
    const TextCells first = encoder.EncodeNext(picture(0));
    int changes = 0;
    for (int frame = 1; frame < 12; ++frame) {
        const TextCells cells = encoder.EncodeNext(picture(frame));
        for (int row = 0; row < 25; ++row)
            for (int column = 0; column < kEdge / 8; ++column) {
                const int at = (row * 40 + column) * 2;
                changes += cells[at] != first[at] || cells[at + 1] != first[at + 1];
            }
    }
    EXPECT_EQ(changes, 0) << "cells of the still picture redrawn";
}

// A slow pan across a soft field whose hue turns with its tone (a blurred background passing
// by): each cell's own luma moves by less than shows as motion in a frame, its colour a little
// more, and its ring's by more. Such a cell drifts, and steps through its mixing drawings less
// often than when it was weighed afresh each frame, its tone nearly as near the source's.
// (Measured: 0.47 against 0.66, cell_de 4.36 against 4.16.)
TEST_F(PictureEncoderTest, ASlowPanAcrossASoftFieldStepsRarely) {
    auto field = [](int frame) {
        return Painted([frame](int x, int y, uint8_t* p) {
            const double u = (x + 1.2 * frame) / 160.0 + y / 300.0;
            const double wave = 60 * std::sin(2 * M_PI * u);
            p[0] = static_cast<uint8_t>(110 + wave);
            p[1] = static_cast<uint8_t>(110 + 0.5 * wave);
            p[2] = static_cast<uint8_t>(110 - wave);
        });
    };
    // The flicker, and the mean cell_de of every fourth picture.
    auto run = [&](const convert::CellWeights& weights, double* tone_error) {
        constexpr int kFrames = 60;
        *tone_error = 0;
        return DrawnFlicker(field, kFrames, weights,
                            [&](int frame, const pc::RgbImage& source, const pc::RgbImage& screen) {
                                if (frame % 4 == 0)
                                    *tone_error += convert::ScorePicture(source, screen).cell_de /
                                                   (kFrames / 4);
                            });
    };
    convert::CellWeights eager;
    eager.seen_drift_allowance = eager.drift_allowance;
    eager.own_colour_drift = 1;
    double error = 0, eager_error = 0;
    const double flicker = run(convert::CellWeights{}, &error);
    const double eager_flicker = run(eager, &eager_error);
    EXPECT_LT(flicker, 0.8 * eager_flicker) << flicker << " against " << eager_flicker;
    EXPECT_LT(error, eager_error + 0.25) << error << " against " << eager_error;
}

TEST_F(PictureEncoderTest, SlowAndHueOnlyChangesAreFollowed) {
    // Green and brown have nearly the same luma: the change must still show.
    {
        PictureEncoder encoder = Encoder(0);
        encoder.EncodeNext(FlatPicture(0x00AA00));
        EXPECT_EQ(Render(encoder.EncodeNext(FlatPicture(0xAA5500))).pixels,
                  FlatPicture(0xAA5500).pixels);
    }
    // A fade by one level a frame from dark grey to light grey ends on light grey.
    PictureEncoder encoder = Encoder(0);
    TextCells cells{};
    for (int level = 0x55; level <= 0xAA; ++level)
        cells = encoder.EncodeNext(FlatPicture(static_cast<uint32_t>(level * 0x010101)));
    EXPECT_EQ(Render(cells).pixels, FlatPicture(0xAAAAAA).pixels);
}

// A ramp of tone whose every pixel brightens by one level a frame (a slow fade over a gradient):
// a drifting cell's drawing changes its tone as the source asks and moves no pixels at the same
// tone, so the drawings change by no more than the source itself does (which any drawing that
// follows the fade must), far less than when moved pixels cost nothing, and the picture still
// follows the fade. Holding mixing drawings by tone (which lowers flicker on slow real videos)
// adds little here either way. A drifting drawing moves its tone no further than the source
// has since it last changed, so it may lag by up to one of its steps. (Measured: 0.86 of the
// source's own change, the same without the hold, 1.40 with moved pixels free; the tone 0.048
// off at the end, 0.036 with moved pixels free.)
TEST_F(PictureEncoderTest, DriftingToneChangesPatternRarely) {
    auto ramp = [](int frame) {
        return Painted([frame](int x, int, uint8_t* p) {
            const int level = 40 + x * 120 / convert::kPictureWidth + frame;
            p[0] = static_cast<uint8_t>(level);
            p[1] = static_cast<uint8_t>(level);
            p[2] = static_cast<uint8_t>(std::min(255, level + 30));
        });
    };
    auto run = [&](float tone_hold, float reshuffle_weight, double* end_distance,
                   double* own_change) {
        convert::CellWeights weights;
        weights.tone_hold = tone_hold;
        weights.reshuffle_weight = reshuffle_weight;
        constexpr int kFrames = 48;
        convert::FlickerMeter own;
        const double drawn =
            DrawnFlicker(ramp, kFrames, weights,
                         [&](int frame, const pc::RgbImage& source, const pc::RgbImage& screen) {
                             own.Add(source, source);
                             if (frame == kFrames - 1)
                                 *end_distance = Distance(SeenMean(screen), SeenMean(source));
                         });
        *own_change = own.Mean();
        return drawn;
    };
    const convert::CellWeights defaults;
    double distance = 0, unheld_distance = 0, moved_distance = 0, own = 0;
    const double drawn = run(defaults.tone_hold, defaults.reshuffle_weight, &distance, &own);
    const double unheld = run(0, defaults.reshuffle_weight, &unheld_distance, &own);
    const double moved = run(defaults.tone_hold, 0, &moved_distance, &own);
    EXPECT_LT(drawn, own) << drawn << ", the source's own change " << own;
    EXPECT_LT(drawn, 0.8 * moved) << drawn << ", with moved pixels free " << moved;
    EXPECT_LT(drawn, 1.1 * unheld) << drawn << " against " << unheld << " without the hold";
    EXPECT_LT(distance, 0.05) << "without the hold " << unheld_distance << ", moved pixels free "
                              << moved_distance;
}

// A field whose hue moves faster than shows as motion (R, G and B by more than 2 a frame) at
// nearly steady luma (each pixel's by 0.03), over a ramp of tone: a cell's drawing follows the
// colour freely, but of near-equal drawings takes the one that moves fewer pixels about at the
// same tone, so the luma the eye sees changes far less than when moved pixels cost nothing,
// with the colour followed as closely. (Measured: 2.29 against 3.50, the engine
// before this cost; the colour 0.019 off at the end against 0.021.)
TEST_F(PictureEncoderTest, HueDriftAtSteadyToneMovesFewPixels) {
    auto field = [](int frame) {
        return Painted([frame](int x, int, uint8_t* p) {
            const int level = 60 + x * 80 / convert::kPictureWidth;
            p[0] = static_cast<uint8_t>(level + 2 * frame);
            p[1] = static_cast<uint8_t>(level);
            p[2] = static_cast<uint8_t>(std::min(255, level + 150 - 5 * frame));
        });
    };
    auto run = [&](float moved, double* end_distance) {
        convert::CellWeights weights;
        weights.hue_drift_moved = moved;
        constexpr int kFrames = 30;
        return DrawnFlicker(field, kFrames, weights,
                            [&](int frame, const pc::RgbImage& source, const pc::RgbImage& screen) {
                                if (frame == kFrames - 1)
                                    *end_distance = Distance(SeenMean(screen), SeenMean(source));
                            });
    };
    double distance = 0, free_distance = 0;
    const double drawn = run(convert::CellWeights{}.hue_drift_moved, &distance);
    const double free = run(0, &free_distance);
    EXPECT_LT(drawn, 0.8 * free) << drawn << ", with moved pixels free " << free;
    EXPECT_LT(distance, free_distance + 0.005) << "with moved pixels free " << free_distance;
}

// A shimmer (a picture swaying back and forth by less than shows as motion in any one frame, as
// compressed film does) is drawn anew only where the drawing changes no more than the source has:
// its still regions flicker at a fraction of what the source itself moves there. Taking the best
// choice at every turn flickered five times as much (0.13 against 0.025).
TEST_F(PictureEncoderTest, ShimmerFlickersFarLessThanItsSourceMoves) {
    PictureEncoder encoder = Encoder(0);
    convert::FlickerMeter drawn, source;
    for (int frame = 0; frame < 48; ++frame) {
        const pc::RgbImage picture = Waves(0.5 + 0.06 * std::sin(frame * 0.5));
        drawn.Add(picture, Render(encoder.EncodeNext(picture)));
        source.Add(picture, picture);
    }
    ASSERT_GT(drawn.still_cells(), 40000);
    EXPECT_LT(drawn.Mean(), 0.06);
    EXPECT_LT(drawn.Mean(), source.Mean() / 10) << source.Mean();
}

TEST_F(PictureEncoderTest, ChangedPictureIsFollowed) {
    PictureEncoder encoder = Encoder(0);
    const pc::RgbImage first = Render(RandomScreen(7));
    const pc::RgbImage second = Render(RandomScreen(8));
    encoder.EncodeNext(first);
    EXPECT_EQ(Render(encoder.EncodeNext(second)).pixels, second.pixels);
}

TEST_F(PictureEncoderTest, ResetStartsAFreshSequence) {
    PictureEncoder fresh = Encoder(2);
    PictureEncoder used = Encoder(2);
    used.EncodeNext(Waves(1.0));
    used.EncodeNext(Waves(1.1));
    used.Reset();
    const pc::RgbImage picture = Waves(1.05);
    EXPECT_EQ(used.EncodeNext(picture), fresh.EncodeNext(picture));
}

TEST_F(PictureEncoderTest, PictureOfAnotherSizeStopsAtOnce) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    pc::RgbImage small;
    small.Resize(160, 100);
    EXPECT_DEATH(Encoder(1).EncodeNext(small), "160x100 picture, not 320x200");
}

} // namespace
