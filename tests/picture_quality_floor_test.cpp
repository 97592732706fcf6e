// A floor under the picture engine's quality: a short fixed clip (a slow two-hue gradient, a

#include "converted_screen.h"
// light noisy wall, a moving disc, fine stripes and a saturated block), converted and scored by
// the pictures-as-seen figures. The floors sit a little below what the engine gives today, so a
// change that makes the pictures worse (a search cut short, a lost term) fails here.
#include "convert/picture_encoder.h"
#include "convert/picture_metrics.h"

#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 8;
// Measured with the default weights: ssim_view 0.8994, psnr_view 25.25 dB (cell_de 3.25); with
// the first stage cut from 8 shapes to 2, 0.8948 and 24.93 dB. With each cell chosen again beside
// its neighbours as drawn (kesconvert --refine), 0.9092 and 25.24 dB (cell_de 3.28).
constexpr double kSsimViewFloor = 0.8969;
constexpr double kRefinedSsimViewFloor = 0.9067;
constexpr double kPsnrViewFloor = 25.1;

pc::RgbImage ClipFrame(int frame) {
    pc::RgbImage image;
    image.Resize(320, 200);
    uint32_t seed = 1234u + static_cast<uint32_t>(frame) * 7919u;
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>(seed >> 16) % 7 - 3;
    };
    const int disc_x = 90 + 2 * frame, disc_y = 110;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            int rgb[3];
            if (x >= 200) { // the wall
                rgb[0] = 220 + noise();
                rgb[1] = 216 + noise();
                rgb[2] = 207 + noise();
            } else { // blue to tan along the diagonal
                const double t = (x + y) / 400.0;
                rgb[0] = static_cast<int>(40 + t * 176);
                rgb[1] = static_cast<int>(72 + t * 96);
                rgb[2] = static_cast<int>(168 - t * 48);
            }
            if ((x - disc_x) * (x - disc_x) + (y - disc_y) * (y - disc_y) < 30 * 30) {
                rgb[0] = 60, rgb[1] = 40, rgb[2] = 30;
            }
            if (x >= 240 && x < 300 && y >= 20 && y < 60 && (x / 2) % 2 == 0) {
                rgb[0] = rgb[1] = rgb[2] = 40; // stripes on the wall
            }
            if (x >= 230 && x < 290 && y >= 120 && y < 180) {
                rgb[0] = 200, rgb[1] = 30, rgb[2] = 60;
            }
            const size_t i = (static_cast<size_t>(y) * 320 + x) * 3;
            for (int c = 0; c < 3; ++c)
                image.pixels[i + c] = static_cast<uint8_t>(std::clamp(rgb[c], 0, 255));
        }
    }
    return image;
}

class PictureQualityFloorTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        font_ = pc::LoadRomFont(&error);
        ASSERT_TRUE(font_) << error;
    }

    struct Figures {
        double ssim_view = 0, psnr_view = 0, cell_de = 0;
    };

    static Figures Convert(const convert::PictureEncoderOptions& options) {
        convert::PictureEncoder encoder(font_->cga, options);
        Figures figures;
        for (int frame = 0; frame < kFrames; ++frame) {
            const pc::RgbImage source = ClipFrame(frame);
            const pc::RgbImage rendered =
                testing_support::DrawConverted(*font_, encoder.EncodeNext(source));
            const convert::PictureScores s = convert::ScorePicture(source, rendered);
            figures.ssim_view += s.ssim_view / kFrames;
            figures.psnr_view += s.psnr_view / kFrames;
            figures.cell_de += s.cell_de / kFrames;
        }
        return figures;
    }

    static bool AboveFloor(const Figures& f, double ssim_floor = kSsimViewFloor) {
        return f.ssim_view >= ssim_floor && f.psnr_view >= kPsnrViewFloor;
    }

    static convert::PictureEncoderOptions Refined() {
        convert::PictureEncoderOptions options;
        options.weights.refine_passes = 1;
        return options;
    }

    static inline std::optional<pc::RomFont> font_;
};

TEST_F(PictureQualityFloorTest, DefaultPicturesStayAboveTheFloor) {
    const Figures f = Convert({});
    EXPECT_TRUE(AboveFloor(f)) << "ssim_view " << f.ssim_view << " psnr_view " << f.psnr_view
                               << " cell_de " << f.cell_de;
    const Figures refined = Convert(Refined());
    EXPECT_TRUE(AboveFloor(refined, kRefinedSsimViewFloor))
        << "refined: ssim_view " << refined.ssim_view << " psnr_view " << refined.psnr_view
        << " cell_de " << refined.cell_de;
}

// The floor is close enough to notice a weaker engine: each of these falls below it.
TEST_F(PictureQualityFloorTest, AWeakerSearchFallsBelowTheFloor) {
    struct Case {
        const char* what;
        convert::PictureEncoderOptions options;
        double floor = kSsimViewFloor;
    };
    std::vector<Case> cases;
    cases.push_back({"2 candidates, not 8", {}});
    cases.back().options.weights.candidates = 2;
    cases.push_back({"no mixing patterns", {}});
    cases.back().options.weights.mixes = 0;
    cases.push_back({"the sharp choice", {}});
    cases.back().options.dither = convert::Dither::None;
    // Against the refined picture's floor: the second look left out, or offered no mixes.
    cases.push_back({"no second look beside the neighbours as drawn", {}, kRefinedSsimViewFloor});
    cases.push_back({"a second look with no mixes to offer", Refined(), kRefinedSsimViewFloor});
    cases.back().options.weights.refine_mixes = 0;
    for (const Case& c : cases) {
        const Figures f = Convert(c.options);
        EXPECT_FALSE(AboveFloor(f, c.floor))
            << c.what << ": ssim_view " << f.ssim_view << " psnr_view " << f.psnr_view;
    }
}

} // namespace
