#include "convert/cell_view.h"

#include "convert/float_lanes.h"
#include "convert/picture_metrics.h"
#include "pc/colour/colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace convert {
namespace {

constexpr float kBlurSigma = 1.0f;
constexpr int kBlurRadius = kSeenReach;
// A glyph mixes two colours evenly when its pattern, repeated over a field and blurred, stays
// within this share of the colours' difference from the mixed colour.
constexpr float kMixingRipple = 0.12f;

using Matrix = std::array<std::array<float, kCellSize>, kCellSize>;

// The normalised taps of the blur.
std::array<float, 2 * kBlurRadius + 1> BlurTaps() {
    std::array<float, 2 * kBlurRadius + 1> taps{};
    float sum = 0;
    for (int k = -kBlurRadius; k <= kBlurRadius; ++k)
        sum += taps[k + kBlurRadius] = std::exp(-(k * k) / (2 * kBlurSigma * kBlurSigma));
    for (float& tap : taps)
        tap /= sum;
    return taps;
}
const std::array<float, 2 * kBlurRadius + 1> kTaps = BlurTaps();

// The blur along one direction of what lies inside a cell, nothing outside it:
// out[i] = sum_j m[i][j] in[j].
Matrix CellBlur() {
    Matrix m{};
    for (int i = 0; i < kCellSize; ++i) {
        for (int k = -kBlurRadius; k <= kBlurRadius; ++k) {
            if (i + k >= 0 && i + k < kCellSize)
                m[i][i + k] += kTaps[k + kBlurRadius];
        }
    }
    return m;
}

const Matrix kBlur = CellBlur();

// kBlur turned, so a row of it is one input pixel's share in each output pixel.
Matrix Turned(const Matrix& m) {
    Matrix turned{};
    for (int i = 0; i < kCellSize; ++i)
        for (int j = 0; j < kCellSize; ++j)
            turned[j][i] = m[i][j];
    return turned;
}
const Matrix kBlurTurned = Turned(kBlur);

// Blurs an 8x8 plane (row by row) with kBlur along x and then y: the share of the blurred
// picture that comes from inside the cell.
void Blur(const float* in, float* out) {
    float rows[kCellPixels];
    for (int y = 0; y < kCellSize; ++y) {
        for (int x = 0; x < kCellSize; ++x) {
            float v = 0;
            for (int j = 0; j < kCellSize; ++j)
                v += kBlur[x][j] * in[y * kCellSize + j];
            rows[y * kCellSize + x] = v;
        }
    }
    for (int y = 0; y < kCellSize; ++y) {
        for (int x = 0; x < kCellSize; ++x) {
            float v = 0;
            for (int j = 0; j < kCellSize; ++j)
                v += kBlur[y][j] * rows[j * kCellSize + x];
            out[y * kCellSize + x] = v;
        }
    }
}

// Linear light of every 8-bit sRGB value.
struct LinearTable {
    float value[256];
};
LinearTable MakeLinearTable() {
    LinearTable table{};
    for (int i = 0; i < 256; ++i)
        table.value[i] = static_cast<float>(LinearOfSrgb(static_cast<uint8_t>(i)));
    return table;
}
const LinearTable kLinear = MakeLinearTable();

// sRGB of the blurred light, in steps (SrgbStepTable).
constexpr int kEncodeSteps = kSrgbSteps;
const float* const kEncode = SrgbStepTable();

// sRGB of four values of linear light: the nearest step of each, clamped to 0-1. kWide: looked
// up by the processor's gather (Gather4).
template <bool kWide = false>
[[gnu::always_inline]] inline Floats4 Encode4(Floats4 linear) {
    const Floats4 position = linear * static_cast<float>(kEncodeSteps) + 0.5f;
#if defined(__SSE2__)
    // Clamped before the conversion, which truncates as the conversion of one value does: the
    // same steps for every value the blur gives (all far inside the integers' range).
    const Ints4 step = __builtin_convertvector(
        Floats4(_mm_min_ps(_mm_max_ps(position, Floats4{}), Splat(kEncodeSteps))), Ints4);
#else
    const Ints4 step = Clamp4(__builtin_convertvector(position, Ints4), kEncodeSteps);
#endif
    return Gather4<kWide>(kEncode, step);
}

// Blur, four output pixels of a row at a time: each output's sum runs over the same terms in
// the same order.
// The terms a tap of 0 gives are left out: the inputs are light, at least 0, so each sum is +0
// or more from its first term on, and adding +0 leaves it as it is.
[[gnu::always_inline]] inline void Blur4(const float* in, float* out) {
    float rows[kCellPixels];
#pragma GCC unroll 8
    for (int y = 0; y < kCellSize; ++y) {
#pragma GCC unroll 2
        for (int x = 0; x < kCellSize; x += 4) {
            Floats4 v{};
            const int last = std::min(kCellSize - 1, x + 3 + kBlurRadius);
#pragma GCC unroll 8
            for (int j = std::max(0, x - kBlurRadius); j <= last; ++j)
                v += Load4(&kBlurTurned[j][x]) * in[y * kCellSize + j];
            Store4(&rows[y * kCellSize + x], v);
        }
    }
#pragma GCC unroll 8
    for (int y = 0; y < kCellSize; ++y) {
        const int last = std::min(kCellSize - 1, y + kBlurRadius);
#pragma GCC unroll 2
        for (int x = 0; x < kCellSize; x += 4) {
            Floats4 v{};
#pragma GCC unroll 8
            for (int j = std::max(0, y - kBlurRadius); j <= last; ++j)
                v += kBlur[y][j] * Load4(&rows[j * kCellSize + x]);
            Store4(&out[y * kCellSize + x], v);
        }
    }
}

// The structural similarity's constants for 8-bit values.
constexpr float kC1 = (0.01f * 255) * (0.01f * 255);
constexpr float kC2 = (0.03f * 255) * (0.03f * 255);

float Distance2(float l, float a, float b, const std::array<float, 3>& to) {
    return (l - to[0]) * (l - to[0]) + (a - to[1]) * (a - to[1]) + (b - to[2]) * (b - to[2]);
}

// Where pixel (x, y) of a cell is kept: its place in its quarter times four, plus the quarter
// (SeenCell).
constexpr int kQuarterSide = kCellSize / 2, kQuarterPixels = kQuarterSide * kQuarterSide;
constexpr int kQuarters = 4;
int Slot(int x, int y) {
    return ((y % kQuarterSide) * kQuarterSide + x % kQuarterSide) * kQuarters +
           (y / kQuarterSide) * 2 + x / kQuarterSide;
}
// The pixels of a quarter the coarse score looks at: every other one across and down.
constexpr int kCoarseSlots[4] = {0, 2, 8, 10};

// Room kept before and after the mixes' OKLab in lightness order.
constexpr int kMixRoom = 4;

// A row-by-row plane in quarter order.
void ToSlots(const float* rows, float* slots) {
    for (int y = 0; y < kCellSize; ++y)
        for (int x = 0; x < kCellSize; ++x)
            slots[Slot(x, y)] = rows[y * kCellSize + x];
}

} // namespace

CellView::CellView(const CellSearch& search) : gather_(HasWideLanes()) {
    for (int i = 0; i < kColours; ++i) {
        for (int c = 0; c < 3; ++c)
            linear_palette_[i][c] = kLinear.value[pc::kCgaPalette[i] >> (16 - 8 * c) & 0xFF];
        luma_[i] = 0.299f * static_cast<float>(pc::kCgaPalette[i] >> 16 & 0xFF) +
                   0.587f * static_cast<float>(pc::kCgaPalette[i] >> 8 & 0xFF) +
                   0.114f * static_cast<float>(pc::kCgaPalette[i] & 0xFF);
    }
    const std::vector<CellShape>& shapes = search.shapes();
    blurred_masks_.resize(shapes.size());
    for (const CellShape& shape : shapes)
        lit_counts_.push_back(static_cast<uint8_t>(shape.lit));
    // The mixed colour of every share of lit pixels and colour pair, in OKLab.
    mixed_oklab_.resize((kCellPixels + 1) * kColours * kColours);
    for (int lit = 0; lit <= kCellPixels; ++lit) {
        const float share = static_cast<float>(lit) / kCellPixels;
        for (int f = 0; f < kColours; ++f) {
            for (int b = 0; b < kColours; ++b) {
                float rgb[3];
                for (int c = 0; c < 3; ++c)
                    rgb[c] = share * linear_palette_[f][c] + (1 - share) * linear_palette_[b][c];
                const Oklab lab = OklabOfLinear(rgb[0], rgb[1], rgb[2]);
                mixed_oklab_[(lit * kColours + f) * kColours + b] = {static_cast<float>(lab.l),
                                                                     static_cast<float>(lab.a),
                                                                     static_cast<float>(lab.b)};
            }
        }
    }
    // The full Gaussian's taps, not normalised.
    float field_taps[2 * kBlurRadius + 1][2 * kBlurRadius + 1];
    for (int dy = -kBlurRadius; dy <= kBlurRadius; ++dy) {
        for (int dx = -kBlurRadius; dx <= kBlurRadius; ++dx)
            field_taps[dy + kBlurRadius][dx + kBlurRadius] =
                std::exp(-(dx * dx + dy * dy) / (2 * kBlurSigma * kBlurSigma));
    }
    for (size_t s = 0; s < shapes.size(); ++s) {
        float mask[kCellPixels];
        for (int i = 0; i < kCellPixels; ++i)
            mask[i] = shapes[s].Lit(i % kCellSize, i / kCellSize) ? 1.0f : 0.0f;
        float blurred[kCellPixels];
        Blur(mask, blurred);
        ToSlots(blurred, blurred_masks_[s].data());
        if (s == 0) {
            // The space: its blurred mask is 0; what a flat cell of its own gives is this.
            float ones[kCellPixels];
            std::fill(ones, ones + kCellPixels, 1.0f);
            Blur(ones, blurred);
            ToSlots(blurred, inside_.data());
        }
        if (shapes[s].lit == 0 || shapes[s].lit == kCellPixels)
            continue;
        // The pattern repeated over a field, blurred with the full Gaussian: its largest
        // departure from its share of lit pixels.
        const float share = static_cast<float>(shapes[s].lit) / kCellPixels;
        float ripple = 0;
        for (int y = 0; y < kCellSize; ++y) {
            for (int x = 0; x < kCellSize; ++x) {
                float v = 0, total = 0;
                for (int dy = -kBlurRadius; dy <= kBlurRadius; ++dy) {
                    for (int dx = -kBlurRadius; dx <= kBlurRadius; ++dx) {
                        const float tap = field_taps[dy + kBlurRadius][dx + kBlurRadius];
                        total += tap;
                        v += tap * (shapes[s].Lit((x + dx + kCellSize) % kCellSize,
                                                  (y + dy + kCellSize) % kCellSize)
                                        ? 1.0f
                                        : 0.0f);
                    }
                }
                ripple = std::max(ripple, std::abs(v / total - share));
            }
        }
        if (ripple < kMixingRipple)
            mixing_shapes_.push_back(static_cast<int>(s));
    }
    mixing_.assign(shapes.size(), 0);
    mixing_[0] = 1;
    for (int s : mixing_shapes_)
        mixing_[s] = 1;
    auto add = [&](int shape, int f, int b, float share) {
        float rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = share * linear_palette_[f][c] + (1 - share) * linear_palette_[b][c];
        const Oklab lab = OklabOfLinear(rgb[0], rgb[1], rgb[2]);
        mixes_.push_back({static_cast<float>(lab.l), static_cast<float>(lab.a),
                          static_cast<float>(lab.b),
                          ShapeChoice{static_cast<int16_t>(shape), static_cast<uint8_t>(f),
                                      static_cast<uint8_t>(b)}});
    };
    for (int c = 0; c < kColours; ++c)
        add(0, c, c, 0.0f); // shape 0 is the space: a flat cell
    for (int s : mixing_shapes_) {
        const float share = static_cast<float>(shapes[s].lit) / kCellPixels;
        for (int f = 0; f < kColours; ++f) {
            for (int b = 0; b < kColours; ++b) {
                if (f != b)
                    add(s, f, b, share);
            }
        }
    }
    mix_index_.resize(mixes_.size());
    for (size_t i = 0; i < mixes_.size(); ++i)
        mix_index_[i] = static_cast<int>(i);
    std::stable_sort(mix_index_.begin(), mix_index_.end(),
                     [&](int x, int y) { return mixes_[x].l < mixes_[y].l; });
    // Room either side for a run of four read from any of them.
    mix_l_.assign(kMixRoom, 0.0f);
    mix_a_.assign(kMixRoom, 0.0f);
    mix_b_.assign(kMixRoom, 0.0f);
    for (int i : mix_index_) {
        mix_l_.push_back(mixes_[i].l);
        mix_a_.push_back(mixes_[i].a);
        mix_b_.push_back(mixes_[i].b);
    }
    mix_l_.resize(mix_l_.size() + kMixRoom, 0.0f);
    mix_a_.resize(mix_a_.size() + kMixRoom, 0.0f);
    mix_b_.resize(mix_b_.size() + kMixRoom, 0.0f);
}

template <bool kWide>
[[gnu::always_inline]] inline void CellView::SeeWith(const pc::RgbImage& picture, int column,
                                                     int row, SeenCell& seen) const {
    constexpr int kSpan = kCellSize + 2 * kBlurRadius;
    const int left = column * kCellSize - kBlurRadius, top = row * kCellSize - kBlurRadius;
    // The cell and the pixels around it the blur reaches, edge pixels of the picture repeated
    // beyond it.
    const uint8_t* lines[kSpan];
    int columns[kSpan];
    for (int i = 0; i < kSpan; ++i) {
        lines[i] =
            picture.pixels.data() +
            static_cast<size_t>(std::clamp(top + i, 0, picture.height - 1)) * picture.width * 3;
        columns[i] = std::clamp(left + i, 0, picture.width - 1) * 3;
    }
    float mean[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        // In linear light.
        float light[kSpan][kSpan];
        for (int y = 0; y < kSpan; ++y) {
#pragma GCC unroll 14
            for (int x = 0; x < kSpan; ++x)
                light[y][x] = kLinear.value[lines[y][columns[x] + c]];
        }
        float across[kSpan][kCellSize];
        for (int y = 0; y < kSpan; ++y) {
            for (int x = 0; x < kCellSize; x += 4) {
                Floats4 v{};
#pragma GCC unroll 7
                for (int k = 0; k <= 2 * kBlurRadius; ++k)
                    v += kTaps[k] * Load4(&light[y][x + k]);
                Store4(&across[y][x], v);
            }
        }
        float inner[kCellPixels], inner_blurred[kCellPixels];
        for (int y = 0; y < kCellSize; ++y) {
            for (int x = 0; x < kCellSize; ++x) {
                inner[y * kCellSize + x] = light[y + kBlurRadius][x + kBlurRadius];
                mean[c] += inner[y * kCellSize + x];
            }
        }
        mean[c] /= kCellPixels;
        Blur4(inner, inner_blurred);
        for (int y = 0; y < kCellSize; ++y) {
            for (int x = 0; x < kCellSize; x += 4) {
                Floats4 v{};
#pragma GCC unroll 7
                for (int k = 0; k <= 2 * kBlurRadius; ++k)
                    v += kTaps[k] * Load4(&across[y + k][x]);
                // What the neighbours add, taken as the source shows them.
                const Floats4 outside = v - Load4(&inner_blurred[y * kCellSize + x]);
                const Floats4 encoded = Encode4<kWide>(v);
                for (int i = 0; i < 4; ++i) {
                    const int slot = Slot(x + i, y);
                    seen.outside[c][slot] = outside[i];
                    seen.encoded[c][slot] = encoded[i];
                }
            }
        }
        // The sums of each quarter, all four side by side.
        const float* encoded = seen.encoded[c].data();
        Floats4 sum{}, squares{};
        for (int k = 0; k < kQuarterPixels; ++k) {
            const Floats4 v = Load4(encoded + k * kQuarters);
            sum += v;
            squares += v * v;
        }
        Store4(seen.quarter_sum[c].data(), sum);
        Store4(seen.quarter_squares[c].data(), squares);
        sum = squares = Floats4{};
        for (int k : kCoarseSlots) {
            const Floats4 v = Load4(encoded + k * kQuarters);
            sum += v;
            squares += v * v;
        }
        Store4(seen.coarse_sum[c].data(), sum);
        Store4(seen.coarse_squares[c].data(), squares);
    }
    const Oklab lab = OklabOfLinear(mean[0], mean[1], mean[2]);
    seen.mean_oklab = {static_cast<float>(lab.l), static_cast<float>(lab.a),
                       static_cast<float>(lab.b)};
}

void CellView::See(const pc::RgbImage& picture, int column, int row, SeenCell& seen) const {
#if KES_WIDE
    if (gather_)
        return SeeWide(picture, column, row, seen);
#endif
    SeeWith<false>(picture, column, row, seen);
}

#if KES_WIDE
KES_WIDE_TARGET void CellView::SeeWide(const pc::RgbImage& picture, int column, int row,
                                       SeenCell& seen) const {
    SeeWith<true>(picture, column, row, seen);
}
#endif

// The similarity of a quarter's channel is at most a quarter (its luminance and structure terms
// at most 1 each, give or take rounding), so a channel adds at most this to the similarity; and a
// quarter's squared error, a sum of squares, is at least this (rounding in its terms).
constexpr float kMostChannelSimilarity = 1.01f;
constexpr float kLeastQuarterError = -64.0f;
// And the rounding of the score itself.
constexpr float kScoreSlack = 0.002f;

template <bool kBounded, bool kWide>
[[gnu::always_inline]] inline bool
CellView::Weigh(const SeenCell& seen, ShapeChoice choice, bool coarse, const CellWeights* weights,
                float other, float floor, SeenLook* result, float* most_score) const {
    const float* mask = blurred_masks_[choice.shape].data();
    const float* inside = inside_.data();
    // Coarse: every other pixel across and down, 4 a quarter.
    const int per_quarter = coarse ? 4 : kQuarterPixels;
    const float count = static_cast<float>(per_quarter);
    const float scale = 4 * count * 3 * 255.0f * 255.0f;
    SeenLook look;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const float b = linear_palette_[choice.background][c];
        const float d = linear_palette_[choice.foreground][c] - b;
        const float* source = seen.encoded[c].data();
        const float* outside = seen.outside[c].data();
        // The similarity is taken over each quarter, windows about as large as the figures'
        // Gaussian window: the four quarters side by side.
        Floats4 sum{}, squares{}, cross{};
#pragma GCC unroll 16
        for (int j = 0; j < per_quarter; ++j) {
            const int at = (coarse ? kCoarseSlots[j] : j) * kQuarters;
            const Floats4 drawn =
                b * Load4(inside + at) + d * Load4(mask + at) + Load4(outside + at);
            const Floats4 v = Encode4<kWide>(drawn);
            sum += v;
            squares += v * v;
            cross += v * Load4(source + at);
        }
        const Floats4 source_sum =
            Load4(coarse ? seen.coarse_sum[c].data() : seen.quarter_sum[c].data());
        const Floats4 source_squares =
            Load4(coarse ? seen.coarse_squares[c].data() : seen.quarter_squares[c].data());
        const Floats4 error = squares - 2.0f * cross + source_squares;
        const Floats4 mean = sum / count, source_mean = source_sum / count;
        const Floats4 variance = AboveZero(squares / count - mean * mean);
        const Floats4 source_variance =
            AboveZero(source_squares / count - source_mean * source_mean);
        const Floats4 covariance = cross / count - mean * source_mean;
        const Floats4 similarity =
            0.25f * (2.0f * mean * source_mean + kC1) * (2.0f * covariance + kC2) /
            ((mean * mean + source_mean * source_mean + kC1) * (variance + source_variance + kC2));
        for (int q = 0; q < kQuarters; ++q) {
            look.error += error[q];
            look.similarity += similarity[q];
        }
        if (kBounded && c < 2) {
            const float left = static_cast<float>(2 - c);
            const float most =
                weights->seen_similarity * (look.similarity + left * kMostChannelSimilarity) -
                weights->view_weight *
                    std::max(0.0f, look.error + left * kQuarters * kLeastQuarterError) / scale +
                other + kScoreSlack;
            if (most < floor) {
                if (most_score)
                    *most_score = most;
                return false;
            }
        }
    }
    look.error = std::max(0.0f, look.error) / scale;
    *result = look;
    return true;
}

SeenLook CellView::Look(const SeenCell& seen, ShapeChoice choice, bool coarse) const {
    SeenLook look;
    LookAtLeast(seen, choice, coarse, nullptr, 0, 0, &look, nullptr);
    return look;
}

float CellView::ToneChange(ShapeChoice from, ShapeChoice to) const {
    auto mean = [&](ShapeChoice c) {
        const float share = static_cast<float>(lit_counts_[c.shape]) / kCellPixels;
        return share * luma_[c.foreground] + (1 - share) * luma_[c.background];
    };
    return std::abs(mean(from) - mean(to));
}

template <bool kWide>
[[gnu::always_inline]] inline bool
CellView::Choose(const SeenCell& seen, ShapeChoice choice, bool coarse, const CellWeights* weights,
                 float other, float floor, SeenLook* look, float* most) const {
    // Each way inlined apart, so the pixel loops have a fixed length. The bound holds for
    // weights that reward similarity and charge error.
    if (!weights || weights->seen_similarity < 0 || weights->view_weight < 0)
        return coarse ? Weigh<false, kWide>(seen, choice, true, nullptr, 0, 0, look, nullptr)
                      : Weigh<false, kWide>(seen, choice, false, nullptr, 0, 0, look, nullptr);
    return coarse ? Weigh<true, kWide>(seen, choice, true, weights, other, floor, look, most)
                  : Weigh<true, kWide>(seen, choice, false, weights, other, floor, look, most);
}

KES_VECTOR_CLONES bool CellView::ChoosePlain(const SeenCell& seen, ShapeChoice choice, bool coarse,
                                             const CellWeights* weights, float other, float floor,
                                             SeenLook* look, float* most) const {
    return Choose<false>(seen, choice, coarse, weights, other, floor, look, most);
}

#if KES_WIDE
KES_WIDE_TARGET bool CellView::ChooseWide(const SeenCell& seen, ShapeChoice choice, bool coarse,
                                          const CellWeights* weights, float other, float floor,
                                          SeenLook* look, float* most) const {
    return Choose<true>(seen, choice, coarse, weights, other, floor, look, most);
}
#endif

bool CellView::LookAtLeast(const SeenCell& seen, ShapeChoice choice, bool coarse,
                           const CellWeights* weights, float other, float floor, SeenLook* look,
                           float* most) const {
#if KES_WIDE
    if (gather_)
        return ChooseWide(seen, choice, coarse, weights, other, floor, look, most);
#endif
    return ChoosePlain(seen, choice, coarse, weights, other, floor, look, most);
}

bool CellView::LookAtLeast(const SeenCell& seen, ShapeChoice choice, bool coarse,
                           const CellWeights& weights, float other, float floor, SeenLook* look,
                           float* most) const {
    return LookAtLeast(seen, choice, coarse, &weights, other, floor, look, most);
}

#if KES_WIDE
namespace {

typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

// Four floats from `low` and four from `high`.
[[gnu::always_inline]] KES_WIDE_TARGET inline Floats8 Join(const float* low, const float* high) {
    return Floats8(
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1));
}

// The same four floats in both halves.
[[gnu::always_inline]] KES_WIDE_TARGET inline Floats8 Twice(const float* from) {
    return Floats8(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(from)));
}

// AboveZero in eight lanes.
[[gnu::always_inline]] KES_WIDE_TARGET inline Floats8 AboveZero8(Floats8 x) {
    const Ints8 above = x > Floats8{};
    return reinterpret_cast<Floats8>(reinterpret_cast<Ints8>(x) & above);
}

// Encode4 in eight lanes.
[[gnu::always_inline]] KES_WIDE_TARGET inline Floats8 Encode8(Floats8 linear) {
    const Floats8 position = linear * static_cast<float>(kEncodeSteps) + 0.5f;
    const Floats8 most{kEncodeSteps, kEncodeSteps, kEncodeSteps, kEncodeSteps,
                       kEncodeSteps, kEncodeSteps, kEncodeSteps, kEncodeSteps};
    const Ints8 step = __builtin_convertvector(
        Floats8(_mm256_min_ps(_mm256_max_ps(position, Floats8{}), most)), Ints8);
    const Ints8 all{-1, -1, -1, -1, -1, -1, -1, -1};
    return __builtin_ia32_gathersiv8sf(Floats8{}, kEncode, step, reinterpret_cast<Floats8>(all), 4);
}

} // namespace

// Weigh's look of two drawings at once, one in each half of the eight lanes: each half does
// what Weigh's four lanes do for its drawing, and the quarters are summed per drawing in Weigh's
// order, so each look is the one Weigh gives. A drawing given up goes on being computed with
// the other and is not looked at.
template <bool kCoarse>
[[gnu::always_inline]] KES_WIDE_TARGET inline void
CellView::WeighPair(const SeenCell& seen, const ShapeChoice* choices, const CellWeights& weights,
                    const float* other, float floor, SeenLook* looks, float* most,
                    bool* known) const {
    const float* mask[2] = {blurred_masks_[choices[0].shape].data(),
                            blurred_masks_[choices[1].shape].data()};
    const float* inside = inside_.data();
    const int per_quarter = kCoarse ? 4 : kQuarterPixels;
    const float count = static_cast<float>(per_quarter);
    const float scale = 4 * count * 3 * 255.0f * 255.0f;
    SeenLook look[2];
    known[0] = known[1] = true;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        float b[2], d[2];
        for (int k = 0; k < 2; ++k) {
            b[k] = linear_palette_[choices[k].background][c];
            d[k] = linear_palette_[choices[k].foreground][c] - b[k];
        }
        const Floats8 b8{b[0], b[0], b[0], b[0], b[1], b[1], b[1], b[1]};
        const Floats8 d8{d[0], d[0], d[0], d[0], d[1], d[1], d[1], d[1]};
        const float* source = seen.encoded[c].data();
        const float* outside = seen.outside[c].data();
        Floats8 sum{}, squares{}, cross{};
#pragma GCC unroll 16
        for (int j = 0; j < per_quarter; ++j) {
            const int at = (kCoarse ? kCoarseSlots[j] : j) * kQuarters;
            const Floats8 drawn = b8 * Twice(inside + at) + d8 * Join(mask[0] + at, mask[1] + at) +
                                  Twice(outside + at);
            const Floats8 v = Encode8(drawn);
            sum += v;
            squares += v * v;
            cross += v * Twice(source + at);
        }
        // Weigh's terms, operation for operation.
        const Floats8 source_sum =
            Twice(kCoarse ? seen.coarse_sum[c].data() : seen.quarter_sum[c].data());
        const Floats8 source_squares =
            Twice(kCoarse ? seen.coarse_squares[c].data() : seen.quarter_squares[c].data());
        const Floats8 error = squares - 2.0f * cross + source_squares;
        const Floats8 mean = sum / count, source_mean = source_sum / count;
        const Floats8 variance = AboveZero8(squares / count - mean * mean);
        const Floats8 source_variance =
            AboveZero8(source_squares / count - source_mean * source_mean);
        const Floats8 covariance = cross / count - mean * source_mean;
        const Floats8 similarity =
            0.25f * (2.0f * mean * source_mean + kC1) * (2.0f * covariance + kC2) /
            ((mean * mean + source_mean * source_mean + kC1) * (variance + source_variance + kC2));
        for (int k = 0; k < 2; ++k) {
            if (!known[k])
                continue;
            for (int q = 0; q < kQuarters; ++q) {
                look[k].error += error[k * kQuarters + q];
                look[k].similarity += similarity[k * kQuarters + q];
            }
            if (c < 2) {
                const float left = static_cast<float>(2 - c);
                const float bound =
                    weights.seen_similarity * (look[k].similarity + left * kMostChannelSimilarity) -
                    weights.view_weight *
                        std::max(0.0f, look[k].error + left * kQuarters * kLeastQuarterError) /
                        scale +
                    other[k] + kScoreSlack;
                if (bound < floor) {
                    most[k] = bound;
                    known[k] = false;
                }
            }
        }
        if (!known[0] && !known[1])
            return;
    }
    for (int k = 0; k < 2; ++k) {
        if (known[k]) {
            look[k].error = std::max(0.0f, look[k].error) / scale;
            looks[k] = look[k];
        }
    }
}

KES_WIDE_TARGET void CellView::WeighPairWide(const SeenCell& seen, const ShapeChoice* choices,
                                             bool coarse, const CellWeights& weights,
                                             const float* other, float floor, SeenLook* looks,
                                             float* most, bool* known) const {
    if (coarse)
        WeighPair<true>(seen, choices, weights, other, floor, looks, most, known);
    else
        WeighPair<false>(seen, choices, weights, other, floor, looks, most, known);
}
#else
void CellView::WeighPairWide(const SeenCell&, const ShapeChoice*, bool, const CellWeights&,
                             const float*, float, SeenLook*, float*, bool*) const {}
#endif

void CellView::LookPairAtLeast(const SeenCell& seen, const ShapeChoice* choices, bool coarse,
                               const CellWeights& weights, const float* other, float floor,
                               SeenLook* looks, float* most, bool* known) const {
    // The bound holds for weights that reward similarity and charge error.
    if (KES_WIDE && gather_ && weights.seen_similarity >= 0 && weights.view_weight >= 0) {
        WeighPairWide(seen, choices, coarse, weights, other, floor, looks, most, known);
        return;
    }
    for (int k = 0; k < 2; ++k)
        known[k] =
            LookAtLeast(seen, choices[k], coarse, weights, other[k], floor, &looks[k], &most[k]);
}

float CellView::ToneDistance(const SeenCell& seen, ShapeChoice choice) const {
    const std::array<float, 3>& lab =
        mixed_oklab_[(lit_counts_[choice.shape] * kColours + choice.foreground) * kColours +
                     choice.background];
    return std::sqrt(Distance2(lab[0], lab[1], lab[2], seen.mean_oklab));
}

KES_VECTOR_CLONES int CellView::NearestMixes(const SeenCell& seen, int count,
                                             ShapeChoice* out) const {
    constexpr int kMost = 32;
    count = std::clamp(count, 0, std::min(kMost, static_cast<int>(mixes_.size())));
    if (count == 0)
        return 0;
    // The `count` nearest, a tie to the mix first in mixes_: the order a scan of all in turn
    // would keep. Mixes are visited outwards from the cell's lightness; a side ends where the
    // difference in lightness alone (which the distance adds to, so never exceeds) puts every
    // mix beyond it further than the farthest kept.
    float kept[kMost];
    int kept_index[kMost];
    int filled = 0;
    const std::array<float, 3>& to = seen.mean_oklab;
    auto consider = [&](int sorted, float distance) __attribute__((always_inline)) {
        if (filled == count && distance > kept[filled - 1])
            return; // past the farthest kept
        const int index = mix_index_[sorted];
        auto before = [&](int at) {
            return kept[at] > distance || (kept[at] == distance && kept_index[at] > index);
        };
        if (filled == count && !before(filled - 1))
            return;
        int at = filled == count ? filled - 1 : filled++;
        while (at > 0 && before(at - 1)) {
            kept[at] = kept[at - 1];
            kept_index[at] = kept_index[at - 1];
            --at;
        }
        kept[at] = distance;
        kept_index[at] = index;
    };
    const int size = static_cast<int>(mix_index_.size());
    const float* mix_l = mix_l_.data() + kMixRoom;
    const float* mix_a = mix_a_.data() + kMixRoom;
    const float* mix_b = mix_b_.data() + kMixRoom;
    // The distances of four mixes in a row from `first` on, each as one mix's would be.
    auto distances = [&](int first) {
        const Floats4 dl = Load4(mix_l + first) - to[0], da = Load4(mix_a + first) - to[1],
                      db = Load4(mix_b + first) - to[2];
        return dl * dl + da * da + db * db;
    };
    // Four at a time on the nearer side: the kept mixes are the `count` least by distance and
    // place in mixes_ among all those looked at, in whatever order, and every mix left out is
    // past a side's end.
    int up = static_cast<int>(std::lower_bound(mix_l, mix_l + size, to[0]) - mix_l);
    int down = up - 1;
    while (up < size || down >= 0) {
        const float dl_up = up < size ? mix_l[up] - to[0] : 0;
        const float dl_down = down >= 0 ? mix_l[down] - to[0] : 0;
        const bool take_up = up < size && (down < 0 || dl_up <= -dl_down);
        const float dl = take_up ? dl_up : dl_down;
        if (filled == count && dl * dl > kept[filled - 1])
            break; // the nearer side is past the farthest kept: so is the other
        // A run all past the farthest kept adds nothing.
        auto any_near = [&](Floats4 distance) {
            if (filled < count)
                return true;
            const Ints4 near = distance <= kept[filled - 1];
            return (near[0] | near[1] | near[2] | near[3]) != 0;
        };
        if (take_up) {
            const Floats4 distance = distances(up);
            const int end = std::min(up + 4, size);
            if (any_near(distance)) {
                for (int i = up; i < end; ++i)
                    consider(i, distance[i - up]);
            }
            up = end;
        } else {
            const int first = down - 3;
            const Floats4 distance = distances(first);
            if (any_near(distance)) {
                for (int i = down; i >= std::max(first, 0); --i)
                    consider(i, distance[i - first]);
            }
            down = first - 1;
        }
    }
    for (int i = 0; i < filled; ++i)
        out[i] = mixes_[kept_index[i]].choice;
    return filled;
}

namespace {

// The parts of the seen score that do not look at the blurred pixels.
// `sharp`: the choice's ChoiceScore when known.
float OtherTerms(const CellSearch& search, const CellView& view, const CellStatistics& stats,
                 const SeenCell& seen, const CellWeights& weights, ShapeChoice choice,
                 const float* sharp = nullptr) {
    float score = 0;
    if (weights.tone_weight != 0)
        score -= weights.tone_weight * view.ToneDistance(seen, choice);
    if (weights.sharp_share != 0)
        score += weights.sharp_share *
                 (sharp ? *sharp : ChoiceScore(search, stats, choice, weights.plain_weight));
    return score;
}

// Below any score.
constexpr float kNoScore = 1e30f;

float LookScore(const SeenLook& look, const CellWeights& weights) {
    return weights.seen_similarity * look.similarity - weights.view_weight * look.error;
}

} // namespace

float SeenScore(const CellSearch& search, const CellView& view, const CellStatistics& stats,
                const SeenCell& seen, const CellWeights& weights, ShapeChoice choice) {
    return LookScore(view.Look(seen, choice), weights) +
           OtherTerms(search, view, stats, seen, weights, choice);
}

bool SeenScoreAtLeast(const CellSearch& search, const CellView& view, const CellStatistics& stats,
                      const SeenCell& seen, const CellWeights& weights, ShapeChoice choice,
                      float floor, float* score) {
    const float other = OtherTerms(search, view, stats, seen, weights, choice);
    SeenLook look;
    if (!view.LookAtLeast(seen, choice, false, weights, other, floor, &look))
        return false;
    *score = LookScore(look, weights) + other;
    return *score >= floor;
}

ShapeChoice BestSeenChoice(const CellSearch& search, const CellView& view,
                           const CellStatistics& stats, const SeenCell& seen,
                           const CellWeights& weights, float* score, const ShownCell* shown) {
    const std::vector<CellShape>& shapes = search.shapes();
    ShapeChoice candidates[kMaxCandidates * 4 + 32];
    float sharp[kMaxCandidates * 4]; // the first stage's sharp scores
    int count = 0;
    int ranked[kMaxCandidates];
    const int shape_count = RankShapes(search, stats, weights.candidates, ranked);
    for (int k = 0; k < shape_count; ++k) {
        const int s = ranked[k];
        const ChannelSums lit = stats.lit[s];
        const ChannelSums unlit{stats.total.r - lit.r, stats.total.g - lit.g,
                                stats.total.b - lit.b};
        int32_t lit_costs[kColours], unlit_costs[kColours];
        ColourCosts(lit, shapes[s].lit, lit_costs);
        ColourCosts(unlit, kCellPixels - shapes[s].lit, unlit_costs);
        int fores[2], backs[2];
        TwoNearest(lit_costs, fores);
        TwoNearest(unlit_costs, backs);
        const int lit_count = shapes[s].lit;
        const int fore_tries = lit_count == 0 ? 1 : 2;
        const int back_tries = lit_count == kCellPixels ? 1 : 2;
        const int first = count;
        for (int j = 0; j < back_tries; ++j) {
            for (int i = 0; i < fore_tries; ++i) {
                const int b = lit_count == kCellPixels ? fores[i] : backs[j];
                const int f = lit_count == 0 ? b : fores[i];
                candidates[count++] = {static_cast<int16_t>(s), static_cast<uint8_t>(f),
                                       static_cast<uint8_t>(b)};
            }
        }
        // Their sharp scores from the costs above, what the shape alone gives shared.
        if (weights.sharp_share != 0)
            ShapeChoiceScores(search, stats, s, lit_costs, unlit_costs, candidates + first,
                              count - first, weights.plain_weight, sharp + first);
    }
    // The first stage's candidates differ from each other (one shape each, distinct colour
    // pairs), as do the mixes: a mix can only repeat one of the first stage's.
    static_assert(sizeof(ShapeChoice) == sizeof(uint32_t)); // no padding: equal keys, equal
                                                            // choices
    const int first_stage = count;
    uint32_t keys[kMaxCandidates * 4];
    for (int k = 0; k < first_stage; ++k)
        std::memcpy(&keys[k], &candidates[k], sizeof keys[k]);
    count += view.NearestMixes(seen, weights.mixes, candidates + count);
    // Every candidate scored on a quarter of the pixels; the `refine` best of those scored on
    // all of them.
    float other[std::size(candidates)], coarse[std::size(candidates)];
    int order[std::size(candidates)] = {};
    int kept = 0;
    for (int k = 0; k < count; ++k) {
        if (k >= first_stage) {
            uint32_t key;
            std::memcpy(&key, &candidates[k], sizeof key);
            if (std::find(keys, keys + first_stage, key) != keys + first_stage)
                continue; // a mix the first stage found too
        }
        order[kept++] = k;
    }
    const int refine = std::clamp(weights.refine, 1, kept);
    // A candidate sure to score below the `refine` best coarse scores so far cannot be among
    // the `refine` best: its look is given up, and only the most it could score is kept.
    float best_coarse[std::size(candidates)], most[std::size(candidates)];
    bool known[std::size(candidates)];
    int held = 0;
    auto other_terms = [&](int k) {
        other[k] = OtherTerms(search, view, stats, seen, weights, candidates[k],
                              k < first_stage ? &sharp[k] : nullptr);
        if (shown) {
            // A drift asks for a change of the cell's tone, never for pixels moved about at
            // the same tone: the drift allowance covers the first only.
            const float change = RenderedChange(search, shown->choice, candidates[k]);
            const float tone = view.ToneChange(shown->choice, candidates[k]);
            other[k] -=
                shown->weight *
                (std::max(0.0f, tone - shown->allowance) +
                 shown->moved_share * std::max(0.0f, change - tone - shown->moved_allowance));
        }
    };
    auto hold = [&](int k, const SeenLook& look) {
        const float value = coarse[k] = LookScore(look, weights) + other[k];
        if (held < refine || value > best_coarse[held - 1]) {
            int at = held < refine ? held++ : held - 1;
            while (at > 0 && best_coarse[at - 1] < value) {
                best_coarse[at] = best_coarse[at - 1];
                --at;
            }
            best_coarse[at] = value;
        }
    };
    // Two at a time against the same floor: the second may then be given up later than it
    // could be, never wrongly, and the sort below settles every comparison either way.
    for (int i = 0; i < kept; i += 2) {
        const float floor = held == refine ? best_coarse[refine - 1] : -kNoScore;
        if (i + 1 == kept) {
            const int k = order[i];
            other_terms(k);
            SeenLook look;
            known[k] = view.LookAtLeast(seen, candidates[k], true, weights, other[k], floor, &look,
                                        &most[k]);
            if (known[k])
                hold(k, look);
            continue;
        }
        const int pair[2] = {order[i], order[i + 1]};
        other_terms(pair[0]);
        other_terms(pair[1]);
        const ShapeChoice choices[2] = {candidates[pair[0]], candidates[pair[1]]};
        const float others[2] = {other[pair[0]], other[pair[1]]};
        SeenLook looks[2];
        float mosts[2];
        bool knowns[2];
        view.LookPairAtLeast(seen, choices, true, weights, others, floor, looks, mosts, knowns);
        for (int p = 0; p < 2; ++p) {
            const int k = pair[p];
            known[k] = knowns[p];
            most[k] = mosts[p];
            if (known[k])
                hold(k, looks[p]);
        }
    }
    // The `refine` best in order, sorted exactly as if every candidate had been scored: a
    // comparison with a given-up look is settled by the most it could score where that settles
    // it, else the look is scored after all. (The sort compares a later candidate with the least
    // of the best before it, which a given-up look was below, so it is settled at once.)
    auto value = [&](int k) {
        if (!known[k]) {
            coarse[k] = LookScore(view.Look(seen, candidates[k], true), weights) + other[k];
            known[k] = true;
        }
        return coarse[k];
    };
    auto above = [&](int a, int b) __attribute__((always_inline)) {
        if (known[a] && known[b])
            return coarse[a] > coarse[b];
        if (!known[a] && known[b] && coarse[b] >= most[a])
            return false;
        if (known[a] && !known[b] && coarse[a] > most[b])
            return true;
        return value(a) > value(b);
    };
    int* sorted = order;
    std::partial_sort(sorted, sorted + refine, sorted + kept, above);
    ShapeChoice best = candidates[sorted[0]];
    float best_score = -kNoScore;
    // Only a score above the best so far counts; two at a time against the best before both,
    // which a look given up is below, so it could not have counted after the first either.
    auto consider = [&](int k, const SeenLook& look) {
        const float value = LookScore(look, weights) + other[k];
        if (value > best_score) {
            best_score = value;
            best = candidates[k];
        }
    };
    for (int r = 0; r < refine; r += 2) {
        if (r + 1 == refine) {
            const int k = sorted[r];
            SeenLook look;
            if (view.LookAtLeast(seen, candidates[k], false, weights, other[k], best_score, &look))
                consider(k, look);
            continue;
        }
        const ShapeChoice choices[2] = {candidates[sorted[r]], candidates[sorted[r + 1]]};
        const float others[2] = {other[sorted[r]], other[sorted[r + 1]]};
        SeenLook looks[2];
        float mosts[2];
        bool knowns[2];
        view.LookPairAtLeast(seen, choices, false, weights, others, best_score, looks, mosts,
                             knowns);
        for (int p = 0; p < 2; ++p) {
            if (knowns[p])
                consider(sorted[r + p], looks[p]);
        }
    }
    *score = best_score;
    return best;
}

} // namespace convert
