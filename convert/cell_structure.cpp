#include "convert/cell_structure.h"

#include "convert/float_lanes.h"
#include "pc/colour/colour.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <vector>

namespace convert {
namespace {

// The structural similarity's constants for 8-bit values.
constexpr float kC1 = (0.01f * 255) * (0.01f * 255);
// Keeps the quotient in Similarity finite for flat cells: with both variances and the covariance
// 0, the second factor is kC2 / kC2 = 1.
constexpr float kC2 = (0.03f * 255) * (0.03f * 255);

// Sizes the arrays TwoNearest writes into, and it writes two entries.
constexpr int kColourTries = 2; // TwoNearest

struct Palette {
    float value[kColours][3];
};

Palette MakePalette() {
    Palette palette{};
    for (int i = 0; i < kColours; ++i) {
        // Channel 0 is the top byte of the colour: 0xAA5500 gives 170, 85, 0.
        for (int c = 0; c < 3; ++c)
            palette.value[i][c] = static_cast<float>(pc::kCgaPalette[i] >> (16 - 8 * c) & 0xFF);
    }
    return palette;
}
const Palette kPalette = MakePalette();

float Channel(ChannelSums sums, int channel) {
    return static_cast<float>(channel == 0 ? sums.r : channel == 1 ? sums.g : sums.b);
}

// The per-channel statistics of the source under one shape.
struct ShapeSource {
    float mean[3], variance[3], lit_share_mean[3]; // lit sum / 64 per channel
    float share;                                   // lit pixels / 64
};

ShapeSource SourceUnder(const CellSearch& search, const CellStatistics& stats, int shape) {
    ShapeSource source;
    for (int c = 0; c < 3; ++c) {
        source.mean[c] = Channel(stats.total, c) / kCellPixels;
        // Mean of the squares less the square of the mean, so no second pass over the pixels is
        // needed.
        source.variance[c] =
            static_cast<float>(stats.squares[c]) / kCellPixels - source.mean[c] * source.mean[c];
        source.lit_share_mean[c] = Channel(stats.lit[shape], c) / kCellPixels;
    }
    source.share = static_cast<float>(search.shapes()[shape].lit) / kCellPixels;
    return source;
}

// With equal colours d is 0, so the drawing has no variance or covariance and the second factor
// becomes kC2 / (source variance + kC2): a flat drawing loses more the busier the source is.
float Similarity(const ShapeSource& source, int foreground, int background) {
    float sum = 0;
    for (int c = 0; c < 3; ++c) {
        const float f = kPalette.value[foreground][c], b = kPalette.value[background][c];
        const float d = f - b;
        const float mean = b + d * source.share;
        const float variance = d * d * source.share * (1 - source.share);
        // A source that is exactly the drawing, 255 on a quarter of the pixels and 0 elsewhere,
        // has both means at 63.75, so this is 255 * (63.75 - 15.94) = 12192, equal to both
        // variances, and the channel scores 1.
        const float covariance = d * (source.lit_share_mean[c] - source.mean[c] * source.share);
        sum += (2 * source.mean[c] * mean + kC1) * (2 * covariance + kC2) /
               ((source.mean[c] * source.mean[c] + mean * mean + kC1) *
                (source.variance[c] + variance + kC2));
    }
    return sum;
}

// The squared-error terms of every colour for the lit and the unlit pixels of a shape.
void ShapeColourCosts(const CellSearch& search, const CellStatistics& stats, int shape,
                      int32_t* lit_costs, int32_t* unlit_costs) {
    const ChannelSums lit = stats.lit[shape];
    // The unlit pixels are whatever the shape leaves, so their sums need no table of their own.
    const ChannelSums unlit{stats.total.r - lit.r, stats.total.g - lit.g, stats.total.b - lit.b};
    const int count = search.shapes()[shape].lit;
    ColourCosts(lit, count, lit_costs);
    ColourCosts(unlit, kCellPixels - count, unlit_costs);
}

float Score(const ShapeSource& source, int64_t squares, const int32_t* lit_costs,
            const int32_t* unlit_costs, int foreground, int background, float plain_weight) {
    // The colour costs leave out the source's own squares, so these are added back to get the real
    // error. The divisor is the error of a black cell drawn white, which makes plain_weight the
    // score lost in that case.
    const float error =
        static_cast<float>(squares + lit_costs[foreground] + unlit_costs[background]) /
        (kCellPixels * 3 * 255.0f * 255.0f);
    return Similarity(source, foreground, background) - plain_weight * error;
}

int64_t TotalSquares(const CellStatistics& stats) {
    return stats.squares[0] + stats.squares[1] + stats.squares[2];
}

} // namespace

KES_VECTOR_CLONES std::array<int64_t, 3> SumsOfSquares(CellPixels cell) {
    // Per byte of a row first, 24 sums side by side (a channel's whole sum is at most
    // 64 * 255^2, well inside 32 bits), then each channel's bytes: whole numbers, so the order
    // does not matter.
    constexpr int kRowBytes = kCellSize * 3;
    int32_t by_byte[kRowBytes] = {};
    for (int y = 0; y < kCellSize; ++y) {
        const uint8_t* row = cell.Row(y);
        for (int i = 0; i < kRowBytes; ++i)
            by_byte[i] += row[i] * row[i];
    }
    std::array<int64_t, 3> squares{0, 0, 0};
    for (int i = 0; i < kRowBytes; ++i)
        squares[i % 3] += by_byte[i];
    return squares;
}

KES_VECTOR_CLONES float ChoiceScore(const CellSearch& search, const CellStatistics& stats,
                                    ShapeChoice choice, float plain_weight) {
    // Only the two colours' terms of ShapeColourCosts, at the indices Score reads them.
    const ChannelSums lit = stats.lit[choice.shape];
    const ChannelSums unlit{stats.total.r - lit.r, stats.total.g - lit.g, stats.total.b - lit.b};
    const int count = search.shapes()[choice.shape].lit;
    int32_t lit_costs[kColours], unlit_costs[kColours];
    lit_costs[choice.foreground] = ColourCost(lit, count, choice.foreground);
    unlit_costs[choice.background] = ColourCost(unlit, kCellPixels - count, choice.background);
    return Score(SourceUnder(search, stats, choice.shape), TotalSquares(stats), lit_costs,
                 unlit_costs, choice.foreground, choice.background, plain_weight);
}

#if KES_WIDE
namespace {

// The least of eight 32-bit lanes, in every lane.
[[gnu::always_inline]] KES_WIDE_TARGET inline __m256i LeastOf(__m256i x) {
    x = _mm256_min_epi32(x, _mm256_permute2x128_si256(x, x, 1));
    x = _mm256_min_epi32(x, _mm256_shuffle_epi32(x, 0x4E));
    return _mm256_min_epi32(x, _mm256_shuffle_epi32(x, 0xB1));
}

// TwoNearest in AVX2 lanes: the least cost, then the first colour with it; then that colour's
// cost set to the largest (at or above every other) and the first other colour with the least.
// The same two colours, as the least two by cost and then by colour are what the scan below
// keeps.
KES_WIDE_TARGET void TwoNearestWide(const int32_t* costs, int* out) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(costs));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(costs + 8));
    auto first_least = [&](unsigned excluded) KES_WIDE_TARGET {
        const __m256i least = LeastOf(_mm256_min_epi32(low, high));
        const unsigned low_at = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(low, least))));
        const unsigned high_at = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(high, least))));
        return std::countr_zero((low_at | high_at << 8) & ~excluded);
    };
    out[0] = first_least(0);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i place = _mm256_set1_epi32(out[0]);
    const __m256i most = _mm256_set1_epi32(INT32_MAX);
    low = _mm256_blendv_epi8(low, most, _mm256_cmpeq_epi32(lanes, place));
    high = _mm256_blendv_epi8(
        high, most, _mm256_cmpeq_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(8)), place));
    out[1] = first_least(1u << out[0]);
}

} // namespace
#endif

KES_VECTOR_CLONES void ShapeChoiceScores(const CellSearch& search, const CellStatistics& stats,
                                         int shape, const int32_t* lit_costs,
                                         const int32_t* unlit_costs, const ShapeChoice* choices,
                                         int count, float plain_weight, float* scores) {
    const ShapeSource source = SourceUnder(search, stats, shape);
    const int64_t squares = TotalSquares(stats);
    for (int i = 0; i < count; ++i)
        scores[i] = Score(source, squares, lit_costs, unlit_costs, choices[i].foreground,
                          choices[i].background, plain_weight);
}

void TwoNearest(const int32_t* costs, int* out) {
#if KES_WIDE
    static const bool wide = HasWideLanes();
    if (wide)
        return TwoNearestWide(costs, out);
#endif
    int first = 0, second = 1;
    if (costs[second] < costs[first])
        std::swap(first, second);
    for (int c = 2; c < kColours; ++c) {
        if (costs[c] < costs[first]) {
            second = first;
            first = c;
        } else if (costs[c] < costs[second]) {
            second = c;
        }
    }
    out[0] = first;
    out[1] = second;
}

#if KES_WIDE
namespace {

// The channels of runs of 8 sums apart, as floats, in AVX2 lanes: each channel's lanes of the
// three loads of a run are distinct places, blended into one and put in order. Returns how many
// sums it split (whole runs of 8).
KES_WIDE_TARGET int SplitChannelsWide(const ChannelSums* sums, int count, float* r, float* g,
                                      float* b) {
    static_assert(sizeof(ChannelSums) == 12);
    const __m256i red_order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i green_order = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i blue_order = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    int s = 0;
    for (; s + 8 <= count; s += 8) {
        const __m256i* from = reinterpret_cast<const __m256i*>(&sums[s]);
        const __m256i v0 = _mm256_loadu_si256(from), v1 = _mm256_loadu_si256(from + 1),
                      v2 = _mm256_loadu_si256(from + 2);
        // Red at places 0, 3, 6 of v0, 1, 4, 7 of v1, 2, 5 of v2; green and blue one and two on.
        const __m256i red = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x92), v2, 0x24);
        const __m256i green = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x24), v2, 0x49);
        const __m256i blue = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x49), v2, 0x92);
        _mm256_storeu_ps(r + s, _mm256_cvtepi32_ps(_mm256_permutevar8x32_epi32(red, red_order)));
        _mm256_storeu_ps(g + s,
                         _mm256_cvtepi32_ps(_mm256_permutevar8x32_epi32(green, green_order)));
        _mm256_storeu_ps(b + s, _mm256_cvtepi32_ps(_mm256_permutevar8x32_epi32(blue, blue_order)));
    }
    return s;
}

} // namespace
#endif

KES_VECTOR_CLONES int RankShapes(const CellSearch& search, const CellStatistics& stats,
                                 int candidates, int* ranked) {
    const int count = static_cast<int>(search.shapes().size());
    constexpr int kMaxShapes = CellSearch::kMostShapes;
    alignas(32) float lit_r[kMaxShapes], lit_g[kMaxShapes], lit_b[kMaxShapes];
    alignas(32) float best_lit[kMaxShapes], best_unlit[kMaxShapes], costs[kMaxShapes];
    const float* lit_n = search.lit_counts().data();
    assert(count <= kMaxShapes);
    // The lanes past the last shape are computed and not looked at: a fixed trip count lets
    // the compiler vectorise the loops below.
    int s = 0;
#if KES_WIDE
    static const bool wide = HasWideLanes();
    if (wide)
        s = SplitChannelsWide(stats.lit, count, lit_r, lit_g, lit_b);
#endif
    for (; s < count; ++s) {
        lit_r[s] = static_cast<float>(stats.lit[s].r);
        lit_g[s] = static_cast<float>(stats.lit[s].g);
        lit_b[s] = static_cast<float>(stats.lit[s].b);
    }
    for (s = count; s < kMaxShapes; ++s)
        lit_r[s] = lit_g[s] = lit_b[s] = 0;
    const float total_r = static_cast<float>(stats.total.r);
    const float total_g = static_cast<float>(stats.total.g);
    const float total_b = static_cast<float>(stats.total.b);
    // The first colour's costs as they are (a least of one), every later one's kept where it
    // is less.
    auto colour = [&](int c, auto keep) __attribute__((always_inline)) {
        const float r = 2 * kPalette.value[c][0], g = 2 * kPalette.value[c][1],
                    b = 2 * kPalette.value[c][2];
        const float norm = (r * r + g * g + b * b) / 4;
        const float unlit_base = kCellPixels * norm - (r * total_r + g * total_g + b * total_b);
#pragma GCC unroll 4
        for (int s = 0; s < kMaxShapes; ++s) {
            // lit: n |c|^2 - 2 c . L; unlit: (64 - n) |c|^2 - 2 c . (T - L)
            const float dot = r * lit_r[s] + g * lit_g[s] + b * lit_b[s];
            const float lit = lit_n[s] * norm - dot;
            const float unlit = unlit_base - lit_n[s] * norm + dot;
            keep(best_lit[s], lit);
            keep(best_unlit[s], unlit);
        }
    };
    colour(0, [](float& best, float value) { best = value; });
    for (int c = 1; c < kColours; ++c)
        colour(c, [](float& best, float value) { best = std::min(best, value); });
    for (int s = 0; s < kMaxShapes; ++s)
        costs[s] = best_lit[s] + best_unlit[s];
    const int wanted = std::clamp(candidates, 1, std::min(kMaxCandidates, count));
    float kept[kMaxCandidates];
    int filled = 0;
    constexpr int kRun = 8;
    for (int first = 0; first < count; first += kRun) {
        // A run of shapes none of which is below the least kept changes nothing (the least
        // kept only falls within the run).
        if (filled == wanted) {
            const float least = kept[filled - 1];
            const Ints4 below = (Load4(&costs[first]) < least) | (Load4(&costs[first + 4]) < least);
            if ((below[0] | below[1] | below[2] | below[3]) == 0)
                continue;
        }
        for (int s = first; s < std::min(first + kRun, count); ++s) {
            const float cost = costs[s];
            if (filled == wanted && cost >= kept[filled - 1])
                continue;
            int at = filled == wanted ? filled - 1 : filled++;
            while (at > 0 && kept[at - 1] > cost) {
                kept[at] = kept[at - 1];
                ranked[at] = ranked[at - 1];
                --at;
            }
            kept[at] = cost;
            ranked[at] = s;
        }
    }
    return filled;
}

namespace {

int32_t LumaChangeSumOf(const uint8_t* a, const uint8_t* b, int first, int pixels) {
    int32_t sum = 0;
    for (int p = first; p < pixels; ++p) {
        const int d = 77 * (a[3 * p] - b[3 * p]) + 150 * (a[3 * p + 1] - b[3 * p + 1]) +
                      29 * (a[3 * p + 2] - b[3 * p + 2]);
        sum += std::abs(d);
    }
    return sum;
}

#if KES_WIDE
// For each channel, the places of its bytes in each of three 16-byte runs of 16 pixels (R, G,
// B interleaved), as the byte shuffle takes them into one run of 16 (-1: none).
struct ChannelShuffles {
    int8_t from[3][3][16]; // channel, run, place
};
constexpr ChannelShuffles MakeChannelShuffles() {
    ChannelShuffles shuffles{};
    for (int c = 0; c < 3; ++c) {
        for (int run = 0; run < 3; ++run) {
            for (int p = 0; p < 16; ++p) {
                const int at = 3 * p + c - 16 * run;
                shuffles.from[c][run][p] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
            }
        }
    }
    return shuffles;
}
constexpr ChannelShuffles kChannelShuffles = MakeChannelShuffles();

// One channel of 16 pixels, as 16-bit lanes.
[[gnu::always_inline]] KES_WIDE_TARGET inline __m256i Channel16(const __m128i* runs, int c) {
    __m128i bytes = _mm_setzero_si128();
    for (int run = 0; run < 3; ++run)
        bytes = _mm_or_si128(
            bytes, _mm_shuffle_epi8(runs[run], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                   kChannelShuffles.from[c][run]))));
    return _mm256_cvtepu8_epi16(bytes);
}

// Sixteen pixels at a time: each channel's bytes gathered by shuffles, the weighted sum of the
// changes in 32-bit lanes (red and green paired for a multiply-add, blue with zero), each lane
// one pixel's; whole numbers, so the order of the sum does not matter.
KES_WIDE_TARGET int32_t LumaChangeSumWide(const uint8_t* a, const uint8_t* b, int pixels) {
    const __m256i red_green = _mm256_set1_epi32(77 | 150 << 16);
    const __m256i blue = _mm256_set1_epi32(29);
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    const int runs = pixels / 16;
    for (int run = 0; run < runs; ++run) {
        __m128i from_a[3], from_b[3];
        for (int k = 0; k < 3; ++k) {
            from_a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + run * 48 + k * 16));
            from_b[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + run * 48 + k * 16));
        }
        const __m256i dr = _mm256_sub_epi16(Channel16(from_a, 0), Channel16(from_b, 0));
        const __m256i dg = _mm256_sub_epi16(Channel16(from_a, 1), Channel16(from_b, 1));
        const __m256i db = _mm256_sub_epi16(Channel16(from_a, 2), Channel16(from_b, 2));
        const __m256i low =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(dr, dg), red_green),
                             _mm256_madd_epi16(_mm256_unpacklo_epi16(db, zero), blue));
        const __m256i high =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(dr, dg), red_green),
                             _mm256_madd_epi16(_mm256_unpackhi_epi16(db, zero), blue));
        sums =
            _mm256_add_epi32(sums, _mm256_add_epi32(_mm256_abs_epi32(low), _mm256_abs_epi32(high)));
    }
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    int32_t sum = 0;
    for (const int32_t lane : lanes)
        sum += lane;
    return sum + LumaChangeSumOf(a, b, runs * 16, pixels);
}
#endif

// Row 0 ends up in the highest byte. Both masks in RenderedChange are packed alike, so their bits
// can be compared directly.
uint64_t Mask(const CellShape& shape) {
    uint64_t mask = 0;
    for (int y = 0; y < kCellSize; ++y)
        mask = mask << 8 | shape.rows[y];
    return mask;
}

// The weights add up to 1, so the result keeps the 0-255 range.
float Luma(int colour) {
    return 0.299f * kPalette.value[colour][0] + 0.587f * kPalette.value[colour][1] +
           0.114f * kPalette.value[colour][2];
}

} // namespace

int32_t LumaChangeSum(const uint8_t* a, const uint8_t* b, int pixels) {
#if KES_WIDE
    static const bool wide = HasWideLanes();
    if (wide)
        return LumaChangeSumWide(a, b, pixels);
#endif
    return LumaChangeSumOf(a, b, 0, pixels);
}

KES_VECTOR_CLONES float RenderedChange(const CellSearch& search, ShapeChoice from, ShapeChoice to) {
    const uint64_t a = Mask(search.shapes()[from.shape]), b = Mask(search.shapes()[to.shape]);
    const int both = std::popcount(a & b), only_from = std::popcount(a & ~b),
              only_to = std::popcount(~a & b), neither = kCellPixels - both - only_from - only_to;
    const float lf = Luma(from.foreground), lb = Luma(from.background), tf = Luma(to.foreground),
                tb = Luma(to.background);
    return (both * std::abs(lf - tf) + only_from * std::abs(lf - tb) + only_to * std::abs(lb - tf) +
            neither * std::abs(lb - tb)) /
           kCellPixels;
}

ShapeChoice BestChoice(const CellSearch& search, const CellStatistics& stats,
                       const CellWeights& weights, float* score, const ShownCell* shown) {
    const std::vector<CellShape>& shapes = search.shapes();
    int ranked[kMaxCandidates];
    const int count = RankShapes(search, stats, weights.candidates, ranked);
    const int64_t squares = TotalSquares(stats);
    ShapeChoice best;
    float best_score = -1e30f;
    for (int k = 0; k < count; ++k) {
        const int s = ranked[k];
        int32_t lit_costs[kColours], unlit_costs[kColours];
        // Integer costs are worked out afresh here, as the float ones in RankShapes served only to
        // rank.
        ShapeColourCosts(search, stats, s, lit_costs, unlit_costs);
        // The colours nearest the means of the lit and of the unlit pixels, nearest first.
        int fores[kColourTries], backs[kColourTries];
        TwoNearest(lit_costs, fores);
        TwoNearest(unlit_costs, backs);
        const ShapeSource source = SourceUnder(search, stats, s);
        const int lit = shapes[s].lit;
        // A colour no pixel shows is set to the other one, so equal pictures are equal cells.
        const int fore_tries = lit == 0 ? 1 : kColourTries;
        const int back_tries = lit == kCellPixels ? 1 : kColourTries;
        for (int j = 0; j < back_tries; ++j) {
            for (int i = 0; i < fore_tries; ++i) {
                // A blank or full shape shows one colour, so it yields two candidates with f equal
                // to b; other shapes yield four.
                const int b = lit == kCellPixels ? fores[i] : backs[j];
                const int f = lit == 0 ? b : fores[i];
                const ShapeChoice choice{static_cast<int16_t>(s), static_cast<uint8_t>(f),
                                         static_cast<uint8_t>(b)};
                float value =
                    Score(source, squares, lit_costs, unlit_costs, f, b, weights.plain_weight);
                // With weight 0.1 and allowance 2, a change of 5 levels takes 0.3 off; a change
                // within the allowance costs nothing.
                if (shown)
                    value -= shown->weight *
                             std::max(0.0f, RenderedChange(search, shown->choice, choice) -
                                                shown->allowance);
                // On a tie the earlier candidate stays: the shape of lower squared error, then the
                // nearer colours.
                if (value > best_score) {
                    best_score = value;
                    best = choice;
                }
            }
        }
    }
    *score = best_score;
    return best;
}

} // namespace convert
