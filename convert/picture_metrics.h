// How alike two pictures are, and how still a rendered video stays where its source is still.
//
// All figures compare two pc::RgbImage of the same size, 8-bit sRGB:
// - SsimRgb: the structural similarity of each of R, G and B, averaged over the three. Local
//   statistics come from an 11x11 Gaussian window of sigma 1.5 placed wherever it fits inside the
//   picture (no padding), with K1 = 0.01, K2 = 0.03 and L = 255; the figure of one channel is the
//   mean over those windows.
// - SsimView: SsimRgb after both pictures are blurred by a Gaussian of sigma 1 pixel in linear
//   light (sRGB decoded, blurred, encoded again, without rounding), the way a CRT's spot and the
//   viewer's distance soften a picture.
// - Psnr: peak signal-to-noise ratio in dB of the mean squared error over every R, G and B value;
//   infinity for identical pictures. PsnrView: the same of the pictures SsimView compares.
// - CellDistance: for every 8x8 cell, the mean colour of the blurred picture (as SsimView blurs
//   it) over the cell in linear light, of each picture, taken to OKLab; the mean over the cells
//   of their Euclidean distance, times 100: how far the cells' tone and hue are off as seen.
// - FlickerMeter: fed consecutive frames of one video, each the source and its rendering, it
//   finds the 8x8 cells whose source luma changed by less than 2 (mean absolute change over the
//   cell's pixels, luma 0-255) and reports the mean absolute change of the rendered luma there.
#pragma once

#include "pc/capture/rgb_image.h"

#include <cstdint>
#include <vector>

namespace convert {

// Pictures smaller than the SSIM window in either direction have no window to measure.
inline constexpr int kSsimWindow = 11;

double SsimRgb(const pc::RgbImage& a, const pc::RgbImage& b);
double SsimView(const pc::RgbImage& a, const pc::RgbImage& b);
double Psnr(const pc::RgbImage& a, const pc::RgbImage& b);
double PsnrView(const pc::RgbImage& a, const pc::RgbImage& b);
double CellDistance(const pc::RgbImage& a, const pc::RgbImage& b);

// The sRGB transfer curve: an 8-bit value to linear light (0-1), and linear light to the
// encoded value (0-1, not rounded).
double LinearOfSrgb(uint8_t value);
double SrgbOfLinear(double linear);

// sRGB (0-255) of linear light in steps of 1/kSrgbSteps, the table the picture engine looks the
// blurred light up in: small enough to stay in the processor's nearest cache, fine enough that a
// step is under a level of 255 even at black. Entry i is the value at i / kSrgbSteps.
inline constexpr int kSrgbSteps = 4096;
const float* SrgbStepTable(); // kSrgbSteps + 1 entries

// A normalised Gaussian of `radius` taps either side of the centre.
std::vector<double> GaussianTaps(double sigma, int radius);

// A colour in OKLab (lightness about 0-1) from linear-light sRGB.
struct Oklab {
    double l = 0, a = 0, b = 0;
};
Oklab OklabOfLinear(double r, double g, double b);

// The three likeness figures of one picture pair.
struct PictureScores {
    double ssim_view = 0;
    double ssim_rgb = 0;
    double psnr = 0;
    double psnr_view = 0;
    double cell_de = 0;
};
PictureScores ScorePicture(const pc::RgbImage& a, const pc::RgbImage& b);

class FlickerMeter {
  public:
    // The next frame of the video: its source and what was rendered from it. All frames of one
    // sequence have the same size; the first only sets the reference for the second.
    void Add(const pc::RgbImage& source, const pc::RgbImage& rendered);
    // Mean change of rendered luma over the still cells seen so far; 0 when there were none.
    double Mean() const;
    // How many (cell, frame pair) samples were still, the count Mean() averages over.
    int64_t still_cells() const { return still_cells_; }
    int64_t cells_seen() const { return cells_seen_; }
    // The next frame starts a new sequence (the totals are kept).
    void Restart();

  private:
    pc::RgbImage previous_source_;
    pc::RgbImage previous_rendered_;
    bool has_previous_ = false;
    double rendered_change_sum_ = 0;
    int64_t still_cells_ = 0;
    int64_t cells_seen_ = 0;
};

} // namespace convert
