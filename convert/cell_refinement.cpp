#include "convert/cell_refinement.h"

#include "convert/cell_view.h"
#include "convert/float_lanes.h"
#include "convert/picture_metrics.h"
#include "pc/colour/colour.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace convert {
namespace {

constexpr int kBlurRadius = kSeenReach;
constexpr int kBlurTaps = 2 * kBlurRadius + 1;
constexpr int kWindowRadius = kSsimWindow / 2;
constexpr int kSpan = kCellSize + 2 * kBlurRadius;    // the pixels one cell's blur reaches, across
constexpr int kCentres = kSpan + 2 * kWindowRadius;   // the windows that see them, across
constexpr int kRegion = kCentres + 2 * kWindowRadius; // the pixels those windows read, across
constexpr int kCoarseCentres = kCentres / 2;          // of them, at even places
constexpr int kLanes = 4;
static_assert(CellRefinement::kPaddedSpan % kLanes == 0 &&
              CellRefinement::kPaddedSpan >= kCellSize + 2 * kSeenReach);
constexpr float kInteriorPlaces = kCoarseCentres * kCoarseCentres;
static_assert(kCoarseCentres % kLanes == 0);
// A row's values at even and at odd places, room for the lanes past its end.
constexpr int kHalfRow = kCoarseCentres + kSsimWindow / 2 + 1;
constexpr float kC1 = (0.01f * 255) * (0.01f * 255);
constexpr float kC2 = (0.03f * 255) * (0.03f * 255);

template <int kTaps>
std::array<float, kTaps> Taps(double sigma) {
    const std::vector<double> taps = GaussianTaps(sigma, kTaps / 2);
    std::array<float, kTaps> out{};
    for (int k = 0; k < kTaps; ++k)
        out[k] = static_cast<float>(taps[k]);
    return out;
}
const std::array<float, kBlurTaps> kBlur = Taps<kBlurTaps>(1.0);
const std::array<float, kSsimWindow> kWindow = Taps<kSsimWindow>(1.5);

// sRGB of the blurred light, in steps (SrgbStepTable), as the first pass looks it up.
const float* const kEncode = SrgbStepTable();
float Encode(float linear) {
    const float position = linear * static_cast<float>(kSrgbSteps) + 0.5f;
    const int step = static_cast<int>(std::clamp(position, 0.0f, float{kSrgbSteps}));
    return kEncode[step];
}

// The linear light of each sRGB level, as the float the blur takes.
const std::array<float, 256> kLinear = [] {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<float>(LinearOfSrgb(static_cast<uint8_t>(i)));
    return table;
}();

typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

// out[n] = table[index[n]] in each lane; the processor's gather where kWide.
template <typename V, typename I, int kWidth, bool kWide>
[[gnu::always_inline]] inline void GatherLanes(const float* table, const I& index, V& out) {
#if KES_WIDE
    if constexpr (kWide && kWidth == 8) {
        // As two gathers of four: the processor's eight-lane one returns a vector the baseline
        // code this template is also built for cannot hold.
        const Floats4 low = Gather4<true>(table, __builtin_shufflevector(index, index, 0, 1, 2, 3));
        const Floats4 high =
            Gather4<true>(table, __builtin_shufflevector(index, index, 4, 5, 6, 7));
        out = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
        return;
    } else if constexpr (kWide && kWidth == 4) {
        out = Gather4<true>(table, index);
        return;
    }
#endif
    for (int n = 0; n < kWidth; ++n)
        out[n] = table[index[n]];
}

template <typename V>
[[gnu::always_inline]] inline void LoadLanes(V& lanes, const float* from) {
    __builtin_memcpy(&lanes, from, sizeof lanes);
}

template <typename V>
[[gnu::always_inline]] inline void StoreLanes(float* to, const V& lanes) {
    __builtin_memcpy(to, &lanes, sizeof lanes);
}

// `value` in every lane of `lanes`.
template <typename V>
[[gnu::always_inline]] inline void SplatLanes(V& lanes, float value) {
    for (int n = 0; n < static_cast<int>(sizeof(V) / sizeof(float)); ++n)
        lanes[n] = value;
}

// The preparation's steps, as many values at a time as V has lanes, each computed as one value
// alone is: built for AVX2 in PrepareWide, for the baseline in PrepareNarrow.
template <typename V, typename I, bool kWide>
struct PrepareLanes {
    static constexpr int kWidth = sizeof(V) / sizeof(float);

    // Encode over `count` values.
    [[gnu::always_inline]] static void Encoded(const float* linear, float* out, size_t count) {
        const V zero{}, top = zero + static_cast<float>(kSrgbSteps);
        size_t i = 0;
        for (; i + kWidth <= count; i += kWidth) {
            V position;
            LoadLanes(position, linear + i);
            position = position * static_cast<float>(kSrgbSteps) + 0.5f;
            position = position < zero ? zero : position;
            position = top < position ? top : position;
            const I step = __builtin_convertvector(position, I);
            V v;
            GatherLanes<V, I, kWidth, kWide>(kEncode, step, v);
            StoreLanes(out + i, v);
        }
        for (; i < count; ++i)
            out[i] = Encode(linear[i]);
    }

    // One pass of the view blur along x or y over rows [first, last) of a plane, its edge
    // pixels repeated beyond it; each output summed in the order of the taps.
    [[gnu::always_inline]] static void Blurred(const float* in, float* out, int width, int height,
                                               bool along_x, int first, int last) {
        for (int y = first; y < last; ++y) {
            float* to = out + static_cast<size_t>(y) * width;
            if (along_x) {
                const float* from = in + static_cast<size_t>(y) * width;
                int x = 0;
                auto edge = [&] {
                    float sum = 0;
                    for (int k = -kBlurRadius; k <= kBlurRadius; ++k)
                        sum += kBlur[k + kBlurRadius] * from[std::clamp(x + k, 0, width - 1)];
                    to[x] = sum;
                };
                for (; x < std::min(kBlurRadius, width); ++x)
                    edge();
                for (; x + kWidth <= width - kBlurRadius; x += kWidth) {
                    V sum{};
                    for (int k = -kBlurRadius; k <= kBlurRadius; ++k) {
                        V v;
                        LoadLanes(v, from + x + k);
                        sum += kBlur[k + kBlurRadius] * v;
                    }
                    StoreLanes(to + x, sum);
                }
                for (; x < width; ++x)
                    edge();
            } else {
                const float* lines[kBlurTaps];
                for (int k = -kBlurRadius; k <= kBlurRadius; ++k)
                    lines[k + kBlurRadius] =
                        in + static_cast<size_t>(std::clamp(y + k, 0, height - 1)) * width;
                int x = 0;
                for (; x + kWidth <= width; x += kWidth) {
                    V sum{};
                    for (int k = 0; k < kBlurTaps; ++k) {
                        V v;
                        LoadLanes(v, lines[k] + x);
                        sum += kBlur[k] * v;
                    }
                    StoreLanes(to + x, sum);
                }
                for (; x < width; ++x) {
                    float sum = 0;
                    for (int k = 0; k < kBlurTaps; ++k)
                        sum += kBlur[k] * lines[k][x];
                    to[x] = sum;
                }
            }
        }
    }

    // A row's window sums across, of its values and of their squares, at the windows centred
    // from its place `first_centre` on, two apart, from the row split into its even and odd
    // places (room for the lanes past its end).
    [[gnu::always_inline]] static void SumsAcross(const float* const* split, int first_centre,
                                                  int centres, float* sum, float* squares) {
        for (int m = 0; m < centres; m += kWidth) {
            V s{}, q{};
            for (int k = 0; k < kSsimWindow; ++k) {
                const int from = first_centre - kWindowRadius + k;
                V v;
                LoadLanes(v, split[from & 1] + m + (from >> 1));
                s += kWindow[k] * v;
                q += kWindow[k] * v * v;
            }
            StoreLanes(sum + m, s);
            StoreLanes(squares + m, q);
        }
    }

    // The windows' sums down, over rows `stride` apart, of the sums across: into every other
    // place of a row from first_centre on.
    [[gnu::always_inline]] static void SumsDown(const float* sum, const float* squares,
                                                size_t stride, int first_centre, int centres,
                                                float* mean, float* mean_squares) {
        for (int m = 0; m < centres; m += kWidth) {
            V s{}, q{};
            for (int k = 0; k < kSsimWindow; ++k) {
                V a, b;
                LoadLanes(a, sum + k * stride + m);
                LoadLanes(b, squares + k * stride + m);
                s += kWindow[k] * a;
                q += kWindow[k] * b;
            }
            for (int n = 0; n < kWidth && m + n < centres; ++n) {
                mean[first_centre + 2 * (m + n)] = s[n];
                mean_squares[first_centre + 2 * (m + n)] = q[n];
            }
        }
    }
};

using PrepareNarrow = PrepareLanes<Floats4, Ints4, false>;
using PrepareWide = PrepareLanes<Floats8, Ints8, true>;

KES_WIDE_TARGET void EncodedWide(const float* linear, float* out, size_t count) {
    PrepareWide::Encoded(linear, out, count);
}
void EncodedNarrow(const float* linear, float* out, size_t count) {
    PrepareNarrow::Encoded(linear, out, count);
}
KES_WIDE_TARGET void BlurredWide(const float* in, float* out, int width, int height, bool along_x,
                                 int first, int last) {
    PrepareWide::Blurred(in, out, width, height, along_x, first, last);
}
void BlurredNarrow(const float* in, float* out, int width, int height, bool along_x, int first,
                   int last) {
    PrepareNarrow::Blurred(in, out, width, height, along_x, first, last);
}
KES_WIDE_TARGET void SumsAcrossWide(const float* const* split, int first_centre, int centres,
                                    float* sum, float* squares) {
    PrepareWide::SumsAcross(split, first_centre, centres, sum, squares);
}
void SumsAcrossNarrow(const float* const* split, int first_centre, int centres, float* sum,
                      float* squares) {
    PrepareNarrow::SumsAcross(split, first_centre, centres, sum, squares);
}
KES_WIDE_TARGET void SumsDownWide(const float* sum, const float* squares, size_t stride,
                                  int first_centre, int centres, float* mean, float* mean_squares) {
    PrepareWide::SumsDown(sum, squares, stride, first_centre, centres, mean, mean_squares);
}
void SumsDownNarrow(const float* sum, const float* squares, size_t stride, int first_centre,
                    int centres, float* mean, float* mean_squares) {
    PrepareNarrow::SumsDown(sum, squares, stride, first_centre, centres, mean, mean_squares);
}

// The share of pixel `first + i` (i < kCellSize) of a line of `length` in output `o` of the
// blur along it, edge pixels repeated: m[o - outputs.first][i].
using Shares = std::array<std::array<float, kCellSize>, kSpan>;
Shares SharesOf(int first, int outputs_first, int outputs_last, int length) {
    Shares m{};
    for (int o = outputs_first; o < outputs_last; ++o) {
        for (int k = -kBlurRadius; k <= kBlurRadius; ++k) {
            const int from = std::clamp(o + k, 0, length - 1) - first;
            if (from >= 0 && from < kCellSize)
                m[o - outputs_first][from] += kBlur[k + kBlurRadius];
        }
    }
    return m;
}

} // namespace

CellRefinement::CellRefinement(const CellSearch& search, int width, int height)
    : search_(search), width_(width), height_(height), columns_(width / kCellSize),
      rows_(height / kCellSize) {
    // Room past a row's half for the lanes past its last centre.
    half_stride_ = static_cast<size_t>(width) / 2 + 2 * kHalfRow;
    for (int i = 0; i < kColours; ++i)
        for (int c = 0; c < 3; ++c)
            linear_palette_[i][c] = static_cast<float>(
                LinearOfSrgb(static_cast<uint8_t>(pc::kCgaPalette[i] >> (16 - 8 * c) & 0xFF)));
    const size_t size = static_cast<size_t>(width) * height;
    for (int c = 0; c < 3; ++c) {
        source_[c].assign(size, 0.0f);
        source_mean_[c].assign(size, 0.0f);
        source_squares_[c].assign(size, 0.0f);
        light_[c].assign(size, 0.0f);
        encoded_[c].assign(size, 0.0f);
        source_halves_[c].assign(static_cast<size_t>(height) * 2 * half_stride_ + kHalfRow, 0.0f);
        encoded_halves_[c].assign(static_cast<size_t>(height) * 2 * half_stride_ + kHalfRow, 0.0f);
    }
    // The blurred masks of the shapes and of the whole cell, for cells away from the edges.
    const Shares shares =
        SharesOf(kCellSize, kCellSize - kBlurRadius, 2 * kCellSize + kBlurRadius, 3 * kCellSize);
    auto blurred = [&](const CellShape* shape) {
        std::array<float, kSpan * kSpan> out{};
        for (int oy = 0; oy < kSpan; ++oy)
            for (int ox = 0; ox < kSpan; ++ox) {
                float v = 0;
                for (int y = 0; y < kCellSize; ++y) {
                    float across = 0;
                    for (int x = 0; x < kCellSize; ++x)
                        across += shares[ox][x] * (!shape || shape->Lit(x, y) ? 1.0f : 0.0f);
                    v += shares[oy][y] * across;
                }
                out[oy * kSpan + ox] = v;
            }
        return out;
    };
    whole_ = blurred(nullptr);
    across_shares_.resize(columns_);
    for (int column = 0; column < columns_; ++column) {
        const Span span = OutputsAcross(column);
        const Shares mx = SharesOf(column * kCellSize, span.first, span.last, width_);
        for (int o = 0; o < span.last - span.first; ++o)
            for (int i = 0; i < kCellSize; ++i)
                across_shares_[column][i][o] = mx[o][i];
    }
    for (int row = 0; row < rows_; ++row) {
        const Span span = OutputsDown(row);
        const Shares my = SharesOf(row * kCellSize, span.first, span.last, height_);
        std::array<std::array<float, kCellSize>, kSpan> out{};
        for (int o = 0; o < kSpan; ++o)
            out[o] = my[o];
        down_shares_.push_back(out);
    }
    for (const CellShape& shape : search.shapes())
        masks_.push_back(blurred(&shape));
    scratch_.assign(size * 6, 0.0f);
    window_sum_.assign(size * 3, 0.0f);
    window_squares_.assign(size * 3, 0.0f);
    scratch2_.assign(size * 6, 0.0f);
    drawn_.assign(static_cast<size_t>(columns_) * rows_, ShapeChoice{});
}

void CellRefinement::Prepare(const pc::RgbImage& picture, const ShapeChoice* choices,
                             const bool* refined, const RefineRunner& run) {
    const size_t size = static_cast<size_t>(width_) * height_;
    const std::vector<CellShape>& shapes = search_.shapes();
    // The windows' centres across, at even places: kFirstCentre + 2 m for m < centres.
    constexpr int kFirstCentre = kWindowRadius + kWindowRadius % 2;
    const int centres = std::max((width_ - kWindowRadius - kFirstCentre + 1) / 2, 0);
    // A task a row of cells, in three steps: what one step reads of the rows around, the step
    // before has written.
    // Only around the cells to refine: a cell's windows read pixels two rows of cells away, the
    // windows' sums down and the blur down a few pixels of the row beyond.
    std::vector<uint8_t> needed(rows_ + 2, 0), sums(rows_ + 2, 0), across(rows_ + 2, 0);
    for (int cell = 0; cell < columns_ * rows_; ++cell)
        if (refined[cell])
            for (int row = std::max(cell / columns_ - 2, 0);
                 row <= std::min(cell / columns_ + 2, rows_ - 1); ++row)
                needed[row] = 1;
    for (int row = 0; row < rows_; ++row) {
        sums[row] = needed[row] || (row > 0 && needed[row - 1]) || needed[row + 1];
    }
    for (int row = 0; row < rows_; ++row) {
        across[row] = sums[row] || (row > 0 && sums[row - 1]) || sums[row + 1];
    }
    auto lines = [&](int row) {
        return std::pair<size_t, size_t>{static_cast<size_t>(row) * kCellSize * width_,
                                         static_cast<size_t>(row + 1) * kCellSize * width_};
    };
    const auto blurred = wide_ ? BlurredWide : BlurredNarrow;
    const auto encoded = wide_ ? EncodedWide : EncodedNarrow;
    const auto sums_across = wide_ ? SumsAcrossWide : SumsAcrossNarrow;
    const auto sums_down = wide_ ? SumsDownWide : SumsDownNarrow;
    // The source and the drawing in linear light, blurred across.
    run(rows_, [&](int row) {
        if (!across[row])
            return;
        const auto [first, last] = lines(row);
        for (int c = 0; c < 3; ++c) {
            float* light = &scratch_[(c + 3) * size];
            for (size_t i = first; i < last; ++i)
                light[i] = kLinear[picture.pixels[i * 3 + c]];
            blurred(light, &scratch_[c * size], width_, height_, true, row * kCellSize,
                    (row + 1) * kCellSize);
            float* drawn = &scratch2_[(c + 3) * size];
            for (int column = 0; column < columns_; ++column) {
                const ShapeChoice choice = choices[row * columns_ + column];
                const CellShape& shape = shapes[choice.shape];
                for (int y = 0; y < kCellSize; ++y)
                    for (int x = 0; x < kCellSize; ++x)
                        drawn[static_cast<size_t>(row * kCellSize + y) * width_ +
                              column * kCellSize + x] =
                            linear_palette_[shape.Lit(x, y) ? choice.foreground : choice.background]
                                           [c];
            }
            blurred(drawn, &scratch2_[c * size], width_, height_, true, row * kCellSize,
                    (row + 1) * kCellSize);
        }
    });
    // Down, and as sRGB; the sums across of the source's windows at their even places (kept
    // side by side, from the row split into its even and odd places).
    run(rows_, [&](int row) {
        if (!sums[row])
            return;
        const auto [first, last] = lines(row);
        for (int c = 0; c < 3; ++c) {
            float* light = &scratch_[(c + 3) * size];
            blurred(&scratch_[c * size], light, width_, height_, false, row * kCellSize,
                    (row + 1) * kCellSize);
            encoded(light + first, &source_[c][first], last - first);
            SplitLines(source_[c].data(), source_halves_[c].data(), row * kCellSize,
                       (row + 1) * kCellSize);
            blurred(&scratch2_[c * size], light_[c].data(), width_, height_, false, row * kCellSize,
                    (row + 1) * kCellSize);
            encoded(&light_[c][first], &encoded_[c][first], last - first);
            SplitLines(encoded_[c].data(), encoded_halves_[c].data(), row * kCellSize,
                       (row + 1) * kCellSize);
            for (int y = row * kCellSize; y < (row + 1) * kCellSize; ++y) {
                const float* const halves[2] = {&source_halves_[c][HalfAt(y, 0)],
                                                &source_halves_[c][HalfAt(y, 1)]};
                const size_t at = c * size + static_cast<size_t>(y) * width_;
                sums_across(halves, kFirstCentre, centres, &window_sum_[at], &window_squares_[at]);
            }
        }
    });
    // The means of the source's windows, of its values and of their squares.
    run(rows_, [&](int row) {
        if (!needed[row])
            return;
        for (int c = 0; c < 3; ++c) {
            for (int y = std::max(row * kCellSize, kWindowRadius);
                 y < std::min((row + 1) * kCellSize, height_ - kWindowRadius); ++y) {
                if (y % 2 != 0)
                    continue;
                const size_t at = c * size + static_cast<size_t>(y - kWindowRadius) * width_;
                sums_down(&window_sum_[at], &window_squares_[at], width_, kFirstCentre, centres,
                          &source_mean_[c][static_cast<size_t>(y) * width_],
                          &source_squares_[c][static_cast<size_t>(y) * width_]);
            }
        }
    });
    std::copy_n(choices, drawn_.size(), drawn_.begin());
}

void CellRefinement::SplitLines(const float* plane, float* halves, int first, int last) const {
    for (int y = first; y < last; ++y) {
        const float* line = plane + static_cast<size_t>(y) * width_;
        float* even = halves + HalfAt(y, 0);
        float* odd = halves + HalfAt(y, 1);
        int m = 0;
        for (; 2 * m + 1 < width_; ++m) {
            even[m] = line[2 * m];
            odd[m] = line[2 * m + 1];
        }
        if (2 * m < width_)
            even[m] = line[2 * m];
    }
}

CellRefinement::Span CellRefinement::OutputsAcross(int column) const {
    return {std::max(column * kCellSize - kBlurRadius, 0),
            std::min((column + 1) * kCellSize + kBlurRadius, width_)};
}

CellRefinement::Span CellRefinement::OutputsDown(int row) const {
    return {std::max(row * kCellSize - kBlurRadius, 0),
            std::min((row + 1) * kCellSize + kBlurRadius, height_)};
}

void CellRefinement::Contribution(int cell, ShapeChoice choice, float* out) const {
    const int column = cell % columns_, row = cell / columns_;
    if (column > 0 && column < columns_ - 1 && row > 0 && row < rows_ - 1) {
        const float* mask = masks_[choice.shape].data();
        for (int c = 0; c < 3; ++c) {
            const float b = linear_palette_[choice.background][c];
            const float d = linear_palette_[choice.foreground][c] - b;
            float* plane = out + c * kSpan * kSpan;
            static_assert(kSpan * kSpan % kLanes == 0);
            for (int i = 0; i < kSpan * kSpan; i += kLanes)
                Store4(plane + i, b * Load4(&whole_[i]) + d * Load4(mask + i));
        }
        return;
    }
    const Span across = OutputsAcross(column), down = OutputsDown(row);
    // The blur's shares across (pixel by output, four outputs at a time, each summed in the
    // order of its pixels) and down, as SharesOf gives them, made once for the column and row.
    const auto& shares_across = across_shares_[column];
    const auto& my = down_shares_[row];
    const CellShape& shape = search_.shapes()[choice.shape];
    const int nx = across.last - across.first, ny = down.last - down.first;
    for (int c = 0; c < 3; ++c) {
        const float f = linear_palette_[choice.foreground][c];
        const float b = linear_palette_[choice.background][c];
        float rows[kCellSize][kPaddedSpan];
        for (int y = 0; y < kCellSize; ++y) {
            float pixel[kCellSize];
            for (int x = 0; x < kCellSize; ++x)
                pixel[x] = shape.Lit(x, y) ? f : b;
            for (int o = 0; o < nx; o += kLanes) {
                Floats4 v{};
                for (int i = 0; i < kCellSize; ++i)
                    v += Load4(&shares_across[i][o]) * pixel[i];
                Store4(&rows[y][o], v);
            }
        }
        float* plane = out + c * kSpan * kSpan;
        for (int o = 0; o < ny; ++o) {
            int x = 0;
            for (; x + kLanes <= nx; x += kLanes) {
                Floats4 v{};
                for (int i = 0; i < kCellSize; ++i)
                    v += my[o][i] * Load4(&rows[i][x]);
                Store4(plane + o * kSpan + x, v);
            }
            for (; x < nx; ++x) {
                float v = 0;
                for (int i = 0; i < kCellSize; ++i)
                    v += my[o][i] * rows[i][x];
                plane[o * kSpan + x] = v;
            }
        }
    }
}

namespace {

// The first even number at or after `value`.
int EvenFrom(int value) {
    return value + (value & 1);
}

// A row split into its values at even and at odd places, 0 past its `length`.
using SplitRow = std::array<std::array<float, kHalfRow>, 2>;
void Split(const float* row, int length, SplitRow& split) {
    int m = 0;
    for (; 2 * m + 1 < length; ++m) {
        split[0][m] = row[2 * m];
        split[1][m] = row[2 * m + 1];
    }
    for (; m < kHalfRow; ++m) {
        split[0][m] = 2 * m < length ? row[2 * m] : 0.0f;
        split[1][m] = 0.0f;
    }
}

// A row's window sums at kCoarseCentres centres two apart, the first window's pixels from the
// row's start: of the drawn values, their squares and their products with the source's. Four
// centres at a time, from the rows split into their even and odd places.
void RowSums(const SplitRow& drawn, const SplitRow& source, float* sum, float* squares,
             float* cross) {
    for (int j = 0; j < kCoarseCentres; j += kLanes) {
        Floats4 s{}, q{}, p{};
        for (int k = 0; k < kSsimWindow; ++k) {
            const int at = j + (k >> 1);
            const Floats4 d = Load4(&drawn[k & 1][at]);
            s += kWindow[k] * d;
            q += kWindow[k] * (d * d);
            p += kWindow[k] * (d * Load4(&source[k & 1][at]));
        }
        Store4(sum + j, s);
        Store4(squares + j, q);
        Store4(cross + j, p);
    }
}

// RowSums from a row's even and odd places in place, drawn[0] and drawn[1], source[0] and
// source[1] (read past the row's end by the lanes past the last centre, whose sums no one
// reads): the centres from kFirst on, as many as V has lanes.
template <typename V, int kFirst>
[[gnu::always_inline]] inline void RowSumsFrom(const float* const* drawn,
                                               const float* const* source, float* sum,
                                               float* squares, float* cross) {
    V s{}, q{}, p{};
    for (int k = 0; k < kSsimWindow; ++k) {
        const int at = kFirst + (k >> 1);
        V d, e;
        LoadLanes(d, drawn[k & 1] + at);
        LoadLanes(e, source[k & 1] + at);
        s += kWindow[k] * d;
        q += kWindow[k] * (d * d);
        p += kWindow[k] * (d * e);
    }
    StoreLanes(sum + kFirst, s);
    StoreLanes(squares + kFirst, q);
    StoreLanes(cross + kFirst, p);
}

// All kCoarseCentres: the first eight in one AVX2 vector, the last four in another; or four at
// a time.
static_assert(kCoarseCentres == 12);
KES_WIDE_TARGET void RowSumsWide(const float* const* drawn, const float* const* source, float* sum,
                                 float* squares, float* cross) {
    RowSumsFrom<Floats8, 0>(drawn, source, sum, squares, cross);
    RowSumsFrom<Floats4, 8>(drawn, source, sum, squares, cross);
}

void RowSumsNarrow(const float* const* drawn, const float* const* source, float* sum,
                   float* squares, float* cross) {
    RowSumsFrom<Floats4, 0>(drawn, source, sum, squares, cross);
    RowSumsFrom<Floats4, 4>(drawn, source, sum, squares, cross);
    RowSumsFrom<Floats4, 8>(drawn, source, sum, squares, cross);
}

} // namespace

CellRefinement::Reach CellRefinement::ReachOf(int cell) const {
    Reach reach;
    reach.across = OutputsAcross(cell % columns_);
    reach.down = OutputsDown(cell / columns_);
    reach.first_x = EvenFrom(std::max(reach.across.first - kWindowRadius, kWindowRadius));
    const int last_x = std::min(reach.across.last + kWindowRadius, width_ - kWindowRadius);
    reach.first_y = EvenFrom(std::max(reach.down.first - kWindowRadius, kWindowRadius));
    const int last_y = std::min(reach.down.last + kWindowRadius, height_ - kWindowRadius);
    reach.cx = last_x > reach.first_x ? (last_x - reach.first_x + 1) / 2 : 0;
    reach.cy = last_y > reach.first_y ? (last_y - reach.first_y + 1) / 2 : 0;
    reach.left = reach.first_x - kWindowRadius;
    reach.top = reach.first_y - kWindowRadius;
    reach.rx = 2 * (reach.cx - 1) + kSsimWindow;
    reach.ry = 2 * (reach.cy - 1) + kSsimWindow;
    reach.changed_first = std::max(reach.down.first - reach.top, 0);
    reach.changed_last = std::min(reach.down.last - reach.top, reach.ry);
    reach.changed_from = std::max(reach.across.first, reach.left);
    reach.changed_to = std::min(reach.across.last, reach.left + reach.rx);
    return reach;
}

void CellRefinement::OthersLight(int cell, const Reach& reach, float* others) const {
    const int nx = reach.across.last - reach.across.first;
    const int ny = reach.down.last - reach.down.first;
    float own[3 * kSpan * kSpan];
    Contribution(cell, drawn_[cell], own);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                others[(c * kSpan + y) * kSpan + x] =
                    light_[c][static_cast<size_t>(reach.down.first + y) * width_ +
                              reach.across.first + x] -
                    own[(c * kSpan + y) * kSpan + x];
}

void CellRefinement::SourceWindows(const Reach& reach, float* mean, float* variance) const {
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < reach.cy; ++j)
            for (int i = 0; i < reach.cx; ++i) {
                const size_t at =
                    static_cast<size_t>(reach.first_y + 2 * j) * width_ + reach.first_x + 2 * i;
                const float m = source_mean_[c][at];
                const size_t to =
                    (static_cast<size_t>(c) * kCoarseCentres + j) * kCoarseCentres + i;
                mean[to] = m;
                variance[to] = source_squares_[c][at] - m * m;
            }
}

void CellRefinement::ScorePlain(int cell, const ShapeChoice* candidates, int count,
                                float error_weight, float* scores) const {
    const Reach reach = ReachOf(cell);
    if (reach.cx == 0 || reach.cy == 0) {
        std::fill(scores, scores + count, 0.0f);
        return;
    }
    const Span across = reach.across, down = reach.down;
    const int cx = reach.cx, cy = reach.cy;
    const int left = reach.left, top = reach.top, rx = reach.rx, ry = reach.ry;
    // The region's rows the cell's blur reaches, and its columns from the cell's first output.
    const int changed_first = reach.changed_first, changed_last = reach.changed_last;
    const int changed_left = reach.changed_from - across.first;
    const int changed_right = reach.changed_to - across.first;
    // The light of everything else where the cell's blur reaches.
    float others[3][kSpan * kSpan];
    OthersLight(cell, reach, &others[0][0]);
    // The source's windows at the centres taken (none past the last).
    float mean[3][kCoarseCentres][kCoarseCentres] = {},
          variance[3][kCoarseCentres][kCoarseCentres] = {};
    SourceWindows(reach, &mean[0][0][0], &variance[0][0][0]);
    float taken[kCoarseCentres] = {};
    std::fill(taken, taken + cx, 1.0f);
    // The window sums of the rows no candidate changes, once.
    float sum[3][kRegion][kCoarseCentres], squares[3][kRegion][kCoarseCentres],
        cross[3][kRegion][kCoarseCentres];
    // And the source's rows the cell's blur reaches, split.
    SplitRow source_rows[3][kSpan], drawn_rows[3][kSpan];
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ry; ++y) {
            const size_t line = static_cast<size_t>(top + y) * width_ + left;
            SplitRow source, drawn;
            Split(&source_[c][line], rx, source);
            Split(&encoded_[c][line], rx, drawn);
            if (y >= changed_first && y < changed_last) {
                source_rows[c][y - changed_first] = source;
                drawn_rows[c][y - changed_first] = drawn;
                continue;
            }
            RowSums(drawn, source, sum[c][y], squares[c][y], cross[c][y]);
        }
    for (int n = 0; n < count; ++n) {
        float own[3 * kSpan * kSpan];
        Contribution(cell, candidates[n], own);
        Floats4 lanes{};
        float error = 0;
        for (int c = 0; c < 3; ++c) {
            for (int y = changed_first; y < changed_last; ++y) {
                SplitRow split = drawn_rows[c][y - changed_first];
                const SplitRow& source = source_rows[c][y - changed_first];
                const int oy = top + y - down.first;
                for (int x = changed_left; x < changed_right; ++x) {
                    const int at = across.first - left + x;
                    const float v =
                        Encode(others[c][oy * kSpan + x] + own[(c * kSpan + oy) * kSpan + x]);
                    const float e = v - source[at & 1][at >> 1];
                    split[at & 1][at >> 1] = v;
                    error += e * e;
                }
                RowSums(split, source_rows[c][y - changed_first], sum[c][y], squares[c][y],
                        cross[c][y]);
            }
            for (int j = 0; j < cy; ++j) {
                for (int i = 0; i < kCoarseCentres; i += kLanes) {
                    Floats4 s{}, q{}, p{};
                    for (int k = 0; k < kSsimWindow; ++k) {
                        s += kWindow[k] * Load4(&sum[c][2 * j + k][i]);
                        q += kWindow[k] * Load4(&squares[c][2 * j + k][i]);
                        p += kWindow[k] * Load4(&cross[c][2 * j + k][i]);
                    }
                    const Floats4 m = Load4(&mean[c][j][i]);
                    const Floats4 similarity =
                        (2 * s * m + kC1) * (2 * (p - s * m) + kC2) /
                        ((s * s + m * m + kC1) * (q - s * s + Load4(&variance[c][j][i]) + kC2));
                    lanes += similarity * Load4(&taken[i]);
                }
            }
        }
        const float total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        // Four windows for each one taken, and as many as a cell away from the picture's edges
        // has, whatever the edges leave of them: the margins weigh alike everywhere.
        scores[n] = 4 * total / kCellPixels * kInteriorPlaces / static_cast<float>(cx * cy) -
                    error_weight * error / (kCellPixels * 3 * 255.0f * 255.0f);
    }
}

namespace {

// What every candidate of one cell shares, channel by channel: the region's rows and columns
// the candidates change ([changed_first, changed_last) and [changed_left, changed_right), in the
// region's pixels), the drawing's and the source's values there, the other cells' light, each
// row's window sums (whole on the rows no candidate changes, over the pixels before the changed
// ones on the others), each window's sums down over the rows before the changed ones, and the
// source's windows.
struct SharedWindows {
    int cx = 0, cy = 0, rx = 0, ry = 0;
    int changed_first = 0, changed_last = 0, changed_left = 0, changed_right = 0;
    // From a region's row and column to the cell's outputs (the own and others planes).
    int output_row = 0, output_column = 0;
    float others[3][kSpan * kSpan];
    float drawn[3][kSpan][kRegion], source[3][kSpan][kRegion];
    float row_sum[3][kRegion][kCoarseCentres], row_squares[3][kRegion][kCoarseCentres],
        row_cross[3][kRegion][kCoarseCentres];
    float down_sum[3][kCoarseCentres][kCoarseCentres],
        down_squares[3][kCoarseCentres][kCoarseCentres],
        down_cross[3][kCoarseCentres][kCoarseCentres];
    float mean[3][kCoarseCentres][kCoarseCentres], variance[3][kCoarseCentres][kCoarseCentres];
};

// Away from the picture's edges: the region's pixels across (and down), and the first the
// cell's light reaches.
constexpr int kMiddleRegion = 2 * (kCoarseCentres - 1) + kSsimWindow;
constexpr int kMiddleChanged = 2 * kWindowRadius;

// The first tap of window `place` (its pixels from 2 place on) at or past `first`.
int FirstTapFrom(int first, int place) {
    return std::clamp(first - 2 * place, 0, kSsimWindow);
}

// s, q and p plus the taps from kFirst on of a window's values, squares and products, `stride`
// apart: the taps before kFirst are in them already.
template <int kFirst, typename V>
[[gnu::always_inline]] inline void TapsFrom(V& s, V& q, V& p, const V* values, const V* squares,
                                            const V* products, int stride) {
#pragma GCC unroll 11
    for (int k = kFirst; k < kSsimWindow; ++k) {
        s += kWindow[k] * values[k * stride];
        q += kWindow[k] * squares[k * stride];
        p += kWindow[k] * products[k * stride];
    }
}

template <typename V>
[[gnu::always_inline]] inline void TapsFrom(int first, V& s, V& q, V& p, const V* values,
                                            const V* squares, const V* products, int stride) {
    switch (first) {
#define KES_TAPS_FROM(k)                                                                           \
    case k:                                                                                        \
        TapsFrom<k>(s, q, p, values, squares, products, stride);                                   \
        break;
        KES_TAPS_FROM(0)
        KES_TAPS_FROM(1)
        KES_TAPS_FROM(2)
        KES_TAPS_FROM(3)
        KES_TAPS_FROM(4)
        KES_TAPS_FROM(5)
        KES_TAPS_FROM(6)
        KES_TAPS_FROM(7)
        KES_TAPS_FROM(8)
        KES_TAPS_FROM(9)
        KES_TAPS_FROM(10)
#undef KES_TAPS_FROM
    default: // all in them already
        break;
    }
}

// The light the candidates of one batch add around their cell, lane n for candidate n: away
// from the picture's edges b whole + (f - b) mask of each candidate's colours and shape (as
// Contribution has it), else each one's Contribution.
struct LaneLight {
    bool masked = false;
    const float* whole = nullptr;
    const float* masks = nullptr;
    int32_t mask_at[8] = {}; // in masks
    float background[3][8] = {}, difference[3][8] = {};
    const float* own[8] = {};
};

// The scores of kWidth candidates, one in each lane of V, the light they add as `light` has it.
// Every sum is the one ScorePlain makes, added in its order: the shared part first (the taps of
// the pixels, and of the rows, before the changed ones), then the taps that differ, in lanes.
// (Built where it is inlined, so into AVX2 code by ScoreWide.)
template <typename V, typename I, int kWidth, bool kWide, bool kMiddle>
[[gnu::always_inline]] inline void ScoreLanes(const SharedWindows& w, const LaneLight& light,
                                              float error_weight, float* scores) {
    // The region as it is away from the picture's edges (kMiddle, known here), or as `w` has it.
    const int cx = kMiddle ? kCoarseCentres : w.cx, cy = kMiddle ? kCoarseCentres : w.cy;
    const int rx = kMiddle ? kMiddleRegion : w.rx, ry = kMiddle ? kMiddleRegion : w.ry;
    const int changed_first = kMiddle ? kMiddleChanged : w.changed_first;
    const int changed_last = kMiddle ? kMiddleChanged + kSpan : w.changed_last;
    const int changed_left = kMiddle ? kMiddleChanged : w.changed_left;
    const int changed_right = kMiddle ? kMiddleChanged + kSpan : w.changed_right;
    const int output_row = kMiddle ? -kMiddleChanged : w.output_row;
    const int output_column = kMiddle ? -kMiddleChanged : w.output_column;
    V error{}, lanes[kLanes] = {};
    const V zero{}, top = zero + static_cast<float>(kSrgbSteps);
    // The candidates' masks, lane by lane, and their colours.
    V masks[kSpan * kSpan], background[3], difference[3];
    if (light.masked) {
        I at;
        for (int n = 0; n < kWidth; ++n)
            at[n] = light.mask_at[n];
        for (int i = 0; i < kSpan * kSpan; ++i)
            GatherLanes<V, I, kWidth, kWide>(light.masks, at + i, masks[i]);
        for (int c = 0; c < 3; ++c)
            for (int n = 0; n < kWidth; ++n) {
                background[c][n] = light.background[c][n];
                difference[c][n] = light.difference[c][n];
            }
    }
    for (int c = 0; c < 3; ++c) {
        // The rows' window sums across from the first changed row on: the lanes' own on the
        // changed rows, the shared ones after.
        V sum[kRegion][kCoarseCentres], squares[kRegion][kCoarseCentres],
            cross[kRegion][kCoarseCentres];
        for (int y = changed_last; y < ry; ++y)
            for (int i = 0; i < cx; ++i) {
                SplatLanes(sum[y][i], w.row_sum[c][y][i]);
                SplatLanes(squares[y][i], w.row_squares[c][y][i]);
                SplatLanes(cross[y][i], w.row_cross[c][y][i]);
            }
        for (int y = changed_first; y < changed_last; ++y) {
            const int row = y - changed_first;
            const int oy = y + output_row;
            const float* drawn = w.drawn[c][row];
            const float* source = w.source[c][row];
            V values[kRegion], value_squares[kRegion], products[kRegion];
            for (int x = changed_left; x < changed_right; ++x) {
                const int ox = x + output_column;
                const int at = oy * kSpan + ox;
                V mine;
                if (light.masked) {
                    mine = background[c] * light.whole[at] + difference[c] * masks[at];
                } else {
                    for (int n = 0; n < kWidth; ++n)
                        mine[n] = light.own[n][c * kSpan * kSpan + at];
                }
                const V seen = w.others[c][at] + mine;
                // Encode, lane by lane.
                V position = seen * static_cast<float>(kSrgbSteps) + 0.5f;
                position = position < zero ? zero : position;
                position = top < position ? top : position;
                const I step = __builtin_convertvector(position, I);
                V v;
                GatherLanes<V, I, kWidth, kWide>(kEncode, step, v);
                const V e = v - source[x];
                error += e * e;
                values[x] = v;
                value_squares[x] = v * v;
                products[x] = v * source[x];
            }
            for (int x = changed_right; x < rx; ++x) {
                const float d = drawn[x];
                SplatLanes(values[x], d);
                SplatLanes(value_squares[x], d * d);
                SplatLanes(products[x], d * source[x]);
            }
#pragma GCC unroll 12
            for (int i = 0; i < cx; ++i) {
                V s, q, p;
                SplatLanes(s, w.row_sum[c][y][i]);
                SplatLanes(q, w.row_squares[c][y][i]);
                SplatLanes(p, w.row_cross[c][y][i]);
                TapsFrom(FirstTapFrom(changed_left, i), s, q, p, values + 2 * i,
                         value_squares + 2 * i, products + 2 * i, 1);
                sum[y][i] = s;
                squares[y][i] = q;
                cross[y][i] = p;
            }
        }
        for (int j = 0; j < cy; ++j) {
            const int first_tap = FirstTapFrom(changed_first, j);
#pragma GCC unroll 12
            for (int i = 0; i < cx; ++i) {
                V s, q, p;
                SplatLanes(s, w.down_sum[c][j][i]);
                SplatLanes(q, w.down_squares[c][j][i]);
                SplatLanes(p, w.down_cross[c][j][i]);
                TapsFrom(first_tap, s, q, p, &sum[2 * j][i], &squares[2 * j][i], &cross[2 * j][i],
                         kCoarseCentres);
                const float m = w.mean[c][j][i];
                const V similarity =
                    (2 * s * m + kC1) * (2 * (p - s * m) + kC2) /
                    ((s * s + m * m + kC1) * (q - s * s + w.variance[c][j][i] + kC2));
                lanes[i % kLanes] += similarity;
            }
        }
    }
    for (int n = 0; n < kWidth; ++n) {
        const float total = lanes[0][n] + lanes[1][n] + lanes[2][n] + lanes[3][n];
        scores[n] = 4 * total / kCellPixels * kInteriorPlaces / static_cast<float>(cx * cy) -
                    error_weight * error[n] / (kCellPixels * 3 * 255.0f * 255.0f);
    }
}

// Eight candidates at a time while more than four are left, then four, in AVX2.
KES_WIDE_TARGET void ScoreWide(const SharedWindows& w, const LaneLight& light, int count,
                               bool middle, float error_weight, float* scores) {
    if (count > kLanes && middle)
        ScoreLanes<Floats8, Ints8, 8, true, true>(w, light, error_weight, scores);
    else if (count > kLanes)
        ScoreLanes<Floats8, Ints8, 8, true, false>(w, light, error_weight, scores);
    else if (middle)
        ScoreLanes<Floats4, Ints4, kLanes, true, true>(w, light, error_weight, scores);
    else
        ScoreLanes<Floats4, Ints4, kLanes, true, false>(w, light, error_weight, scores);
}

void ScoreNarrow(const SharedWindows& w, const LaneLight& light, bool middle, float error_weight,
                 float* scores) {
    if (middle)
        ScoreLanes<Floats4, Ints4, kLanes, false, true>(w, light, error_weight, scores);
    else
        ScoreLanes<Floats4, Ints4, kLanes, false, false>(w, light, error_weight, scores);
}

} // namespace

void CellRefinement::Score(int cell, const ShapeChoice* candidates, int count, float error_weight,
                           float* scores) const {
    const Reach reach = ReachOf(cell);
    if (reach.cx == 0 || reach.cy == 0) {
        std::fill(scores, scores + count, 0.0f);
        return;
    }
    const Span across = reach.across, down = reach.down;
    const int cx = reach.cx, cy = reach.cy;
    const int left = reach.left, top = reach.top, rx = reach.rx, ry = reach.ry;
    SharedWindows w;
    w.cx = cx;
    w.cy = cy;
    w.rx = rx;
    w.ry = ry;
    w.changed_first = reach.changed_first;
    w.changed_last = reach.changed_last;
    w.changed_left = reach.changed_from - left;
    w.changed_right = reach.changed_to - left;
    w.output_row = top - down.first;
    w.output_column = left - across.first;
    OthersLight(cell, reach, &w.others[0][0]);
    SourceWindows(reach, &w.mean[0][0][0], &w.variance[0][0][0]);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < ry; ++y) {
            const size_t line = static_cast<size_t>(top + y) * width_ + left;
            if (y < w.changed_first || y >= w.changed_last) {
                // The region's row from `left` split: its even places are the picture's at
                // left's parity.
                const size_t halves = static_cast<size_t>(top + y) * 2 * half_stride_;
                const size_t even = halves + (left & 1) * half_stride_ + (left >> 1);
                const size_t odd = halves + (1 - (left & 1)) * half_stride_ + ((left + 1) >> 1);
                const float* const drawn[2] = {&encoded_halves_[c][even], &encoded_halves_[c][odd]};
                const float* const source[2] = {&source_halves_[c][even], &source_halves_[c][odd]};
                (wide_ ? RowSumsWide : RowSumsNarrow)(drawn, source, w.row_sum[c][y],
                                                      w.row_squares[c][y], w.row_cross[c][y]);
                continue;
            }
            float* drawn = w.drawn[c][y - w.changed_first];
            float* source = w.source[c][y - w.changed_first];
            std::copy_n(&encoded_[c][line], rx, drawn);
            std::copy_n(&source_[c][line], rx, source);
            // The taps before the changed pixels, four centres at a time from the row's halves,
            // each lane's own taps (the others add zeros, which change no sum here).
            const size_t halves = static_cast<size_t>(top + y) * 2 * half_stride_;
            const size_t even = halves + (left & 1) * half_stride_ + (left >> 1);
            const size_t odd = halves + (1 - (left & 1)) * half_stride_ + ((left + 1) >> 1);
            const float* const drawn_halves[2] = {&encoded_halves_[c][even],
                                                  &encoded_halves_[c][odd]};
            const float* const source_halves[2] = {&source_halves_[c][even],
                                                   &source_halves_[c][odd]};
            for (int i = 0; i < kCoarseCentres; i += kLanes) {
                Floats4 s{}, q{}, p{};
                const Ints4 place = 2 * (Ints4{0, 1, 2, 3} + i);
                for (int k = 0; 2 * i + k < w.changed_left && k < kSsimWindow; ++k) {
                    const Ints4 before = place + k < w.changed_left;
                    const Floats4 d = Load4(drawn_halves[k & 1] + i + (k >> 1));
                    const Floats4 e = Load4(source_halves[k & 1] + i + (k >> 1));
                    s +=
                        reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(kWindow[k] * d) & before);
                    q += reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(kWindow[k] * (d * d)) &
                                                   before);
                    p += reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(kWindow[k] * (d * e)) &
                                                   before);
                }
                Store4(&w.row_sum[c][y][i], s);
                Store4(&w.row_squares[c][y][i], q);
                Store4(&w.row_cross[c][y][i], p);
            }
        }
        // Each window's sums down over the rows before the changed ones, four centres at a time.
        for (int j = 0; j < cy; ++j)
            for (int i = 0; i < kCoarseCentres; i += kLanes) {
                Floats4 s{}, q{}, p{};
                for (int k = 0; k < FirstTapFrom(w.changed_first, j); ++k) {
                    s += kWindow[k] * Load4(&w.row_sum[c][2 * j + k][i]);
                    q += kWindow[k] * Load4(&w.row_squares[c][2 * j + k][i]);
                    p += kWindow[k] * Load4(&w.row_cross[c][2 * j + k][i]);
                }
                Store4(&w.down_sum[c][j][i], s);
                Store4(&w.down_squares[c][j][i], q);
                Store4(&w.down_cross[c][j][i], p);
            }
    }
    const bool middle = cx == kCoarseCentres && cy == kCoarseCentres && rx == kMiddleRegion &&
                        ry == kMiddleRegion && w.changed_first == kMiddleChanged &&
                        w.changed_left == kMiddleChanged &&
                        w.changed_last == kMiddleChanged + kSpan &&
                        w.changed_right == kMiddleChanged + kSpan &&
                        w.output_row == -kMiddleChanged && w.output_column == -kMiddleChanged;
    float contributions[8][3 * kSpan * kSpan];
    LaneLight light;
    const int column = cell % columns_, row = cell / columns_;
    light.masked = column > 0 && column < columns_ - 1 && row > 0 && row < rows_ - 1;
    light.whole = whole_.data();
    light.masks = masks_[0].data();
    for (int first = 0; first < count;) {
        const int width = wide_ && count - first > kLanes ? 8 : kLanes;
        // Lanes past the last candidate score the last one again, and are dropped.
        for (int n = 0; n < width; ++n) {
            const ShapeChoice choice = candidates[std::min(first + n, count - 1)];
            if (light.masked) {
                light.mask_at[n] = static_cast<int32_t>(choice.shape * kSpan * kSpan);
                for (int c = 0; c < 3; ++c) {
                    const float b = linear_palette_[choice.background][c];
                    light.background[c][n] = b;
                    light.difference[c][n] = linear_palette_[choice.foreground][c] - b;
                }
            } else {
                if (first + n < count)
                    Contribution(cell, choice, contributions[n]);
                light.own[n] = contributions[std::min(n, count - 1 - first)];
            }
        }
        float lane_scores[8];
        if (wide_)
            ScoreWide(w, light, width, middle, error_weight, lane_scores);
        else
            ScoreNarrow(w, light, middle, error_weight, lane_scores);
        std::copy_n(lane_scores, std::min(width, count - first), scores + first);
        first += width;
    }
}

void CellRefinement::Redraw(int cell, ShapeChoice choice) {
    if (choice == drawn_[cell])
        return;
    const int column = cell % columns_, row = cell / columns_;
    const Span across = OutputsAcross(column), down = OutputsDown(row);
    float before[3 * kSpan * kSpan], after[3 * kSpan * kSpan];
    Contribution(cell, drawn_[cell], before);
    Contribution(cell, choice, after);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < down.last - down.first; ++y)
            for (int x = 0; x < across.last - across.first; ++x) {
                const int at = (c * kSpan + y) * kSpan + x;
                const size_t pixel =
                    static_cast<size_t>(down.first + y) * width_ + across.first + x;
                light_[c][pixel] += after[at] - before[at];
                encoded_[c][pixel] = Encode(light_[c][pixel]);
                const int x_at = across.first + x;
                encoded_halves_[c][HalfAt(down.first + y, x_at)] = encoded_[c][pixel];
            }
    drawn_[cell] = choice;
}

} // namespace convert
