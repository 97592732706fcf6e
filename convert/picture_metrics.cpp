/*
 * Scores how alike two RGB pictures are, and how much a rendered sequence changes where its source
 * holds still. Pictures are split into one plane of doubles per channel; the scores of the picture
 * as seen first blur those planes in linear light, then compare them either as linear colours or
 * re-encoded to the 0-255 scale. The structural and peak-error scores share plane helpers, so the
 * combined score can blur each picture once and reuse the result. The flicker meter is the
 * stateful part: it remembers the previous pair of frames, so pairs must be added in display
 * order.
 */
#include "convert/picture_metrics.h"

#include "pc/colour/colour.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace convert {

// The table is filled on the first call, and the language makes that initialisation safe across
// threads; later calls are a plain lookup.
double LinearOfSrgb(uint8_t value) {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[i] = pc::SrgbToLinear(i / 255.0);
        }
        return t;
    }();
    return table[value];
}

double SrgbOfLinear(double linear) {
    return pc::LinearToSrgb(linear);
}

// Each row of the first matrix sums to about 1, so a grey gives three equal roots and the last two
// outputs cancel. For r = g = b = 0.125 the roots are 0.5, giving l = 0.5 with a and b about 0.
// The inputs must be linear light, not sRGB values.
Oklab OklabOfLinear(double r, double g, double b) {
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720145 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

namespace {

constexpr double kPeak = 255.0;
// About 6.5 and 58.5. They keep the SSIM quotient defined on black or flat windows: two black
// windows give kC1 * kC2 over itself, which is 1.
constexpr double kC1 = (0.01 * kPeak) * (0.01 * kPeak);
constexpr double kC2 = (0.03 * kPeak) * (0.03 * kPeak);
constexpr double kSsimSigma = 1.5;
constexpr double kViewBlurSigma = 1.0;
// Three sigmas to each side; GaussianTaps rescales what remains after the tails are cut.
constexpr int kViewBlurRadius = 3;
constexpr int kFlickerCell = 8;
constexpr int kViewCell = 8;
// In luma steps on the 0-255 scale. A cell whose mean change is exactly this much already counts
// as moving.
constexpr double kStillThreshold = 2.0;

// One channel of a picture, row by row.
struct Plane {
    // values must hold width * height entries before at() is used, since at() checks no bounds.
    int width = 0;
    int height = 0;
    std::vector<double> values;

    double& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
    double at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// Pixels are interleaved three bytes each, so channel 1 of pixel 2 is byte 7.
Plane Channel(const pc::RgbImage& image, int channel) {
    Plane plane{image.width, image.height, {}};
    plane.values.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < plane.values.size(); ++i)
        plane.values[i] = image.pixels[i * 3 + channel];
    return plane;
}

const std::vector<double>& SsimTaps() {
    static const std::vector<double> taps = GaussianTaps(kSsimSigma, kSsimWindow / 2);
    return taps;
}

// The window-weighted sums of a, b, a², b² and ab at every place the window fits, by two
// one-dimensional passes.
double MeanSsim(const Plane& a, const Plane& b) {
    const std::vector<double>& taps = SsimTaps();
    const int window = static_cast<int>(taps.size());
    // Only whole windows count, with no padding: 5 taps over 8 columns would fit at 4 places. Both
    // planes must have the same size and be at least one window wide and high.
    const int out_width = a.width - window + 1;
    const int out_height = a.height - window + 1;
    constexpr int kSums = 5;
    // Horizontal pass: for every row, the weighted sums over each window's columns.
    std::array<std::vector<double>, kSums> rows;
    for (auto& r : rows)
        r.assign(static_cast<size_t>(out_width) * a.height, 0.0);
    // Every row is kept here, not just out_height of them, because the vertical pass reads window
    // rows from each output row downwards.
    for (int y = 0; y < a.height; ++y) {
        const double* pa = &a.values[static_cast<size_t>(y) * a.width];
        const double* pb = &b.values[static_cast<size_t>(y) * b.width];
        for (int x = 0; x < out_width; ++x) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int k = 0; k < window; ++k) {
                const double w = taps[k], va = pa[x + k], vb = pb[x + k];
                sa += w * va;
                sb += w * vb;
                saa += w * va * va;
                sbb += w * vb * vb;
                sab += w * va * vb;
            }
            const size_t i = static_cast<size_t>(y) * out_width + x;
            rows[0][i] = sa;
            rows[1][i] = sb;
            rows[2][i] = saa;
            rows[3][i] = sbb;
            rows[4][i] = sab;
        }
    }
    // Vertical pass and the SSIM of each window.
    double total = 0;
    for (int y = 0; y < out_height; ++y) {
        for (int x = 0; x < out_width; ++x) {
            std::array<double, kSums> s{};
            for (int k = 0; k < window; ++k) {
                const size_t i = static_cast<size_t>(y + k) * out_width + x;
                for (int q = 0; q < kSums; ++q)
                    s[q] += taps[k] * rows[q][i];
            }
            // The taps sum to 1, so these sums are weighted means and a variance is the mean
            // square less the squared mean. Flat windows of 100 and 110 have no variance or
            // covariance, leaving (22000 + 6.5) / (22100 + 6.5), about 0.995.
            const double mean_a = s[0], mean_b = s[1];
            const double var_a = s[2] - mean_a * mean_a;
            const double var_b = s[3] - mean_b * mean_b;
            const double covariance = s[4] - mean_a * mean_b;
            total += (2 * mean_a * mean_b + kC1) * (2 * covariance + kC2) /
                     ((mean_a * mean_a + mean_b * mean_b + kC1) * (var_a + var_b + kC2));
        }
    }
    return total / (static_cast<double>(out_width) * out_height);
}

// The channels weigh equally. Both sets must be on the 0-255 scale, because kC1 and kC2 are
// derived from that peak.
double SsimOfPlanes(const std::array<Plane, 3>& a, const std::array<Plane, 3>& b) {
    double sum = 0;
    for (int c = 0; c < 3; ++c)
        sum += MeanSsim(a[c], b[c]);
    return sum / 3;
}

// The casts to void keep the parameters used when NDEBUG removes the asserts.
void CheckPair(const pc::RgbImage& a, const pc::RgbImage& b) {
    assert(a.width == b.width && a.height == b.height);
    assert(a.width >= kSsimWindow && a.height >= kSsimWindow);
    (void)a;
    (void)b;
}

std::array<Plane, 3> Planes(const pc::RgbImage& image) {
    return {Channel(image, 0), Channel(image, 1), Channel(image, 2)};
}

// One pass of a blur along x (dx = 1) or y, the picture's edge pixels repeated beyond it.
Plane BlurPass(const Plane& in, const std::vector<double>& taps, bool along_x) {
    const int radius = static_cast<int>(taps.size()) / 2;
    Plane out{in.width, in.height, std::vector<double>(in.values.size())};
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            double sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                // At x = 0 with radius 3, the offsets -3 to 0 all read column 0. The weights
                // therefore still sum to 1 at the border, and a flat picture stays flat instead of
                // darkening there.
                const int sx = along_x ? std::clamp(x + k, 0, in.width - 1) : x;
                const int sy = along_x ? y : std::clamp(y + k, 0, in.height - 1);
                sum += taps[k + radius] * in.at(sx, sy);
            }
            out.at(x, y) = sum;
        }
    }
    return out;
}

// The picture as seen: blurred in linear light, left in linear light (0-1).
std::array<Plane, 3> LinearViewPlanes(const pc::RgbImage& image) {
    // Mixing must happen on light, not on sRGB codes: an even mix of black and white is 0.5
    // linear, which encodes to about 188 rather than 128.
    static const std::vector<double> taps = GaussianTaps(kViewBlurSigma, kViewBlurRadius);
    std::array<Plane, 3> planes;
    for (int c = 0; c < 3; ++c) {
        Plane light{image.width, image.height, {}};
        light.values.resize(static_cast<size_t>(image.width) * image.height);
        for (size_t i = 0; i < light.values.size(); ++i)
            light.values[i] = LinearOfSrgb(image.pixels[i * 3 + c]);
        planes[c] = BlurPass(BlurPass(light, taps, true), taps, false);
    }
    return planes;
}

// The same as sRGB values 0-255 (not rounded).
std::array<Plane, 3> Encoded(std::array<Plane, 3> planes) {
    // The planes arrive by value, so a caller that passes a named set keeps its linear version;
    // ScorePicture relies on this.
    for (Plane& plane : planes)
        for (double& v : plane.values)
            v = SrgbOfLinear(v) * kPeak;
    return planes;
}

std::array<Plane, 3> ViewPlanes(const pc::RgbImage& image) {
    return Encoded(LinearViewPlanes(image));
}

double PsnrOfPlanes(const std::array<Plane, 3>& a, const std::array<Plane, 3>& b) {
    double squared = 0;
    size_t count = 0;
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < a[c].values.size(); ++i) {
            const double d = a[c].values[i] - b[c].values[i];
            squared += d * d;
        }
        count += a[c].values.size();
    }
    // Identical planes have no error to divide by, so the ratio is reported as infinite.
    if (squared == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(kPeak * kPeak * static_cast<double>(count) / squared);
}

// The mean OKLab distance (x100) of the cells' mean linear colours.
double CellDistanceOfPlanes(const std::array<Plane, 3>& a, const std::array<Plane, 3>& b) {
    // Integer division drops partial cells at the right and bottom: a width of 325 gives 40
    // columns and ignores the last 5 pixels.
    const int columns = a[0].width / kViewCell, rows = a[0].height / kViewCell;
    if (columns == 0 || rows == 0)
        return 0;
    double total = 0;
    for (int cy = 0; cy < rows; ++cy) {
        for (int cx = 0; cx < columns; ++cx) {
            std::array<double, 3> mean_a{}, mean_b{};
            for (int c = 0; c < 3; ++c) {
                for (int y = cy * kViewCell; y < (cy + 1) * kViewCell; ++y) {
                    for (int x = cx * kViewCell; x < (cx + 1) * kViewCell; ++x) {
                        mean_a[c] += a[c].at(x, y);
                        mean_b[c] += b[c].at(x, y);
                    }
                }
                mean_a[c] /= kViewCell * kViewCell;
                mean_b[c] /= kViewCell * kViewCell;
            }
            // Averaging comes before the conversion because OKLab is not linear in light. Two
            // cells with different dot patterns but the same mean light thus differ by about 0.
            const Oklab la = OklabOfLinear(mean_a[0], mean_a[1], mean_a[2]);
            const Oklab lb = OklabOfLinear(mean_b[0], mean_b[1], mean_b[2]);
            total += 100 * std::sqrt((la.l - lb.l) * (la.l - lb.l) + (la.a - lb.a) * (la.a - lb.a) +
                                     (la.b - lb.b) * (la.b - lb.b));
        }
    }
    return total / (static_cast<double>(columns) * rows);
}

// Works on the sRGB-coded bytes; the weights sum to 1, so the result stays within 0-255, the scale
// of kStillThreshold.
double Luma(const uint8_t* pixel) {
    return 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
}

// Mean absolute luma change over the 8x8 cell at (cell_x, cell_y) between two frames.
double CellLumaChange(const pc::RgbImage& before, const pc::RgbImage& after, int cell_x,
                      int cell_y) {
    double sum = 0;
    for (int y = cell_y * kFlickerCell; y < (cell_y + 1) * kFlickerCell; ++y) {
        const size_t row = static_cast<size_t>(y) * before.width;
        for (int x = cell_x * kFlickerCell; x < (cell_x + 1) * kFlickerCell; ++x) {
            const size_t i = (row + x) * 3;
            // The absolute value is taken per pixel so that opposite changes don't cancel: half a
            // cell up 10 and half down 10 gives 10, not 0.
            sum += std::abs(Luma(&after.pixels[i]) - Luma(&before.pixels[i]));
        }
    }
    return sum / (kFlickerCell * kFlickerCell);
}

} // namespace

// Compares the bytes unblurred, so a fine dither pattern counts as difference here, while SsimView
// largely averages it out first.
double SsimRgb(const pc::RgbImage& a, const pc::RgbImage& b) {
    CheckPair(a, b);
    return SsimOfPlanes(Planes(a), Planes(b));
}

double SsimView(const pc::RgbImage& a, const pc::RgbImage& b) {
    CheckPair(a, b);
    return SsimOfPlanes(ViewPlanes(a), ViewPlanes(b));
}

double Psnr(const pc::RgbImage& a, const pc::RgbImage& b) {
    assert(a.width == b.width && a.height == b.height && !a.pixels.empty());
    double squared = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        squared += d * d;
    }
    if (squared == 0)
        return std::numeric_limits<double>::infinity();
    // The mean runs over all channel bytes together. An error of 1 in every byte gives 10 *
    // log10(65025), about 48.1 dB.
    const double mse = squared / static_cast<double>(a.pixels.size());
    return 10 * std::log10(kPeak * kPeak / mse);
}

double PsnrView(const pc::RgbImage& a, const pc::RgbImage& b) {
    assert(a.width == b.width && a.height == b.height && !a.pixels.empty());
    return PsnrOfPlanes(ViewPlanes(a), ViewPlanes(b));
}

double CellDistance(const pc::RgbImage& a, const pc::RgbImage& b) {
    assert(a.width == b.width && a.height == b.height);
    return CellDistanceOfPlanes(LinearViewPlanes(a), LinearViewPlanes(b));
}

// Gives the same values as the separate functions, but blurs each picture only once: the cell
// distance takes the linear planes, the two view scores their encoded copies.
PictureScores ScorePicture(const pc::RgbImage& a, const pc::RgbImage& b) {
    CheckPair(a, b);
    const std::array<Plane, 3> linear_a = LinearViewPlanes(a), linear_b = LinearViewPlanes(b);
    const std::array<Plane, 3> view_a = Encoded(linear_a), view_b = Encoded(linear_b);
    PictureScores scores;
    scores.ssim_view = SsimOfPlanes(view_a, view_b);
    scores.ssim_rgb = SsimRgb(a, b);
    scores.psnr = Psnr(a, b);
    scores.psnr_view = PsnrOfPlanes(view_a, view_b);
    scores.cell_de = CellDistanceOfPlanes(linear_a, linear_b);
    return scores;
}

// The first pair after a start or Restart is only stored, as there is nothing to compare it with.
void FlickerMeter::Add(const pc::RgbImage& source, const pc::RgbImage& rendered) {
    assert(source.width == rendered.width && source.height == rendered.height);
    if (has_previous_) {
        assert(source.width == previous_source_.width && source.height == previous_source_.height);
        for (int cy = 0; cy < source.height / kFlickerCell; ++cy) {
            for (int cx = 0; cx < source.width / kFlickerCell; ++cx) {
                ++cells_seen_;
                // The source alone decides whether a cell is still; changes in the rendered
                // picture are then charged only where the source gave no cause for them.
                if (CellLumaChange(previous_source_, source, cx, cy) >= kStillThreshold)
                    continue;
                ++still_cells_;
                rendered_change_sum_ += CellLumaChange(previous_rendered_, rendered, cx, cy);
            }
        }
    }
    // Replaced on every call, moving or not, so each comparison is with the frame directly before.
    previous_source_ = source;
    previous_rendered_ = rendered;
    has_previous_ = true;
}

// Averaged per still cell over everything added, so a frame pair with many still cells weighs more
// than one with few. Without any still cell the result is 0.
double FlickerMeter::Mean() const {
    return still_cells_ == 0 ? 0.0 : rendered_change_sum_ / static_cast<double>(still_cells_);
}

// Forgets only the previous pair, so frames on either side of a break aren't compared; the counts
// and the sum carry on into Mean.
void FlickerMeter::Restart() {
    has_previous_ = false;
}

std::vector<double> GaussianTaps(double sigma, int radius) {
    std::vector<double> taps(2 * radius + 1);
    double sum = 0;
    // Each tap is stored and summed in one step, then divided by the sum so that blurring keeps
    // overall brightness. Sigma 1 and radius 1 give 0.607, 1, 0.607, which become about 0.274,
    // 0.452, 0.274. Sigma must not be 0.
    for (int i = -radius; i <= radius; ++i)
        sum += taps[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (double& tap : taps)
        tap /= sum;
    return taps;
}

// Entry i is the unrounded 0-255 sRGB value of linear light i / kSrgbSteps. The extra entry makes
// light of exactly 1 a valid index. The table is static and isn't resized once built, so the
// pointer stays good between calls.
const float* SrgbStepTable() {
    static const std::vector<float> table = [] {
        std::vector<float> steps(kSrgbSteps + 1);
        for (int i = 0; i <= kSrgbSteps; ++i)
            steps[i] = static_cast<float>(255 * SrgbOfLinear(static_cast<double>(i) / kSrgbSteps));
        return steps;
    }();
    return table.data();
}

} // namespace convert
