#include "convert/cell_search.h"

#include "convert/float_lanes.h"
#include "pc/colour/colour.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace convert {
namespace {

struct Palette {
    int32_t r[kColours], g[kColours], b[kColours], norm[kColours];
};

constexpr Palette MakePalette() {
    Palette palette{};
    for (int i = 0; i < kColours; ++i) {
        palette.r[i] = static_cast<int32_t>(pc::kCgaPalette[i] >> 16 & 0xFF);
        palette.g[i] = static_cast<int32_t>(pc::kCgaPalette[i] >> 8 & 0xFF);
        palette.b[i] = static_cast<int32_t>(pc::kCgaPalette[i] & 0xFF);
        palette.norm[i] =
            palette.r[i] * palette.r[i] + palette.g[i] * palette.g[i] + palette.b[i] * palette.b[i];
    }
    return palette;
}
constexpr Palette kPalette = MakePalette();

// Three channel sums in one integer, 21 bits each: a whole cell's sum is at most 64 * 255.
constexpr int kFieldBits = 21;
constexpr uint64_t kFieldMask = (uint64_t{1} << kFieldBits) - 1;

// Red sits in the low field, then green, then blue. Adding two packed values adds the three
// channels at once, because no field grows enough to carry into the next.
uint64_t Pack(const uint8_t* rgb) {
    return uint64_t{rgb[0]} | uint64_t{rgb[1]} << kFieldBits | uint64_t{rgb[2]} << 2 * kFieldBits;
}

ChannelSums Unpack(uint64_t packed) {
    return {static_cast<int32_t>(packed & kFieldMask),
            static_cast<int32_t>(packed >> kFieldBits & kFieldMask),
            static_cast<int32_t>(packed >> 2 * kFieldBits & kFieldMask)};
}

// Characters in the order their shapes are claimed.
std::array<uint8_t, 256> CharacterOrder() {
    std::array<uint8_t, 256> order{};
    int next = 0;
    order[next++] = 0x20;
    for (int c = 1; c < 256; ++c) {
        if (c != 0x20)
            order[next++] = static_cast<uint8_t>(c);
    }
    // Code 0 comes last, so it is kept only when no other character has its shape or the inverse
    // of it.
    order[next++] = 0x00;
    return order;
}

int64_t SumOfSquares(CellPixels cell) {
    int64_t total = 0;
    for (int y = 0; y < kCellSize; ++y) {
        const uint8_t* row = cell.Row(y);
        for (int i = 0; i < kCellSize * 3; ++i)
            total += row[i] * row[i];
    }
    return total;
}

} // namespace

KES_VECTOR_CLONES void ColourCosts(ChannelSums sum, int32_t count, int32_t* costs) {
    for (int c = 0; c < kColours; ++c) {
        costs[c] = count * kPalette.norm[c] -
                   2 * (kPalette.r[c] * sum.r + kPalette.g[c] * sum.g + kPalette.b[c] * sum.b);
    }
}

int32_t ColourCost(ChannelSums sum, int32_t count, int colour) {
    return count * kPalette.norm[colour] -
           2 * (kPalette.r[colour] * sum.r + kPalette.g[colour] * sum.g +
                kPalette.b[colour] * sum.b);
}

CellSearch::CellSearch(const pc::FontTable& font) {
    assert(font.height() == kCellSize);
    for (int c = 0; c < 256; ++c) {
        for (int row = 0; row < kCellSize; ++row)
            font_rows_[c][row] = font.Row(static_cast<uint8_t>(c), row);
    }
    for (uint8_t character : CharacterOrder()) {
        CellShape shape;
        shape.character = character;
        shape.rows = font_rows_[character];
        std::array<uint8_t, kCellSize> inverse{};
        for (int row = 0; row < kCellSize; ++row) {
            inverse[row] = static_cast<uint8_t>(~shape.rows[row]);
            shape.lit += std::popcount(shape.rows[row]);
        }
        const bool known = std::any_of(shapes_.begin(), shapes_.end(), [&](const CellShape& other) {
            return other.rows == shape.rows || other.rows == inverse;
        });
        if (known)
            continue;
        shapes_.push_back(shape);
        std::array<uint8_t, kCellSize * 2> index;
        for (int row = 0; row < kCellSize; ++row) {
            index[row * 2] = static_cast<uint8_t>(row * 2 * 16 + (shape.rows[row] >> 4));
            index[row * 2 + 1] = static_cast<uint8_t>((row * 2 + 1) * 16 + (shape.rows[row] & 15));
        }
        half_row_index_.push_back(index);
        std::array<uint8_t, kCellPixels> bytes;
        for (int i = 0; i < kCellPixels; ++i)
            bytes[i] = shape.Lit(i % kCellSize, i / kCellSize) ? 0xFF : 0x00;
        lit_bytes_.push_back(bytes);
    }
    for (size_t s = 0; s < shapes_.size(); ++s)
        lit_counts_[s] = static_cast<float>(shapes_[s].lit);
    wide_ = HasWideLanes();
}

#if KES_WIDE
namespace {

// The channel sums of the bytes of `plane` (three channels, two halves each) under a mask, as
// 32-bit lanes R, G, B, 0: each 64-bit lane of a sum of absolute differences holds at most
// 2 x 2040, so red and green share lanes as the low and high halves until the last addition.
[[gnu::always_inline]] KES_WIDE_TARGET inline __m128i MaskedSums(const __m256i (*plane)[2],
                                                                 __m256i mask0, __m256i mask1) {
    const __m256i zero = _mm256_setzero_si256();
    auto sum = [&](int c) KES_WIDE_TARGET {
        return _mm256_add_epi64(_mm256_sad_epu8(_mm256_and_si256(plane[c][0], mask0), zero),
                                _mm256_sad_epu8(_mm256_and_si256(plane[c][1], mask1), zero));
    };
    auto total = [](__m256i lanes) KES_WIDE_TARGET {
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
        return _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
    };
    const __m256i red_green = _mm256_add_epi64(sum(0), _mm256_slli_epi64(sum(1), 32));
    return _mm_unpacklo_epi64(total(red_green), total(sum(2)));
}

KES_WIDE_TARGET ChannelSums SumsOf(__m128i lanes) {
    alignas(16) int32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), lanes);
    return {sums[0], sums[1], sums[2]};
}

} // namespace

KES_WIDE_TARGET ChannelSums CellSearch::ShapeSumsWide(CellPixels cell, ChannelSums* lit) const {
    // The cell's channels apart, 64 bytes each, in two 256-bit halves: a shape's lit sum of a
    // channel is the sum of its masked bytes, which the sum of absolute differences from zero
    // gives per 8 bytes (at most 2040 each, so a 64-bit lane adds a channel's sum in 21 bits
    // beside the others', as Pack does).
    alignas(32) uint8_t planes[3][kCellPixels];
    for (int y = 0; y < kCellSize; ++y) {
        const uint8_t* row = cell.Row(y);
        for (int x = 0; x < kCellSize; ++x) {
            planes[0][y * kCellSize + x] = row[x * 3];
            planes[1][y * kCellSize + x] = row[x * 3 + 1];
            planes[2][y * kCellSize + x] = row[x * 3 + 2];
        }
    }
    __m256i plane[3][2];
    for (int c = 0; c < 3; ++c) {
        for (int h = 0; h < 2; ++h)
            plane[c][h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&planes[c][h * 32]));
    }
    // Each shape's sums stored as 16 bytes, the last 4 over the next shape's red until that is
    // stored in turn; the last shape's by its three.
    static_assert(sizeof(ChannelSums) == 12);
    const size_t count = shapes_.size();
#pragma GCC unroll 4
    for (size_t s = 0; s + 1 < count; ++s) {
        const __m256i* mask = reinterpret_cast<const __m256i*>(lit_bytes_[s].data());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&lit[s]),
                         MaskedSums(plane, _mm256_loadu_si256(mask), _mm256_loadu_si256(mask + 1)));
    }
    if (count > 0) {
        const __m256i* mask = reinterpret_cast<const __m256i*>(lit_bytes_[count - 1].data());
        lit[count - 1] =
            SumsOf(MaskedSums(plane, _mm256_loadu_si256(mask), _mm256_loadu_si256(mask + 1)));
    }
    const __m256i every = _mm256_set1_epi8(-1);
    return SumsOf(MaskedSums(plane, every, every));
}
#else
ChannelSums CellSearch::ShapeSumsWide(CellPixels, ChannelSums*) const {
    return {};
}
#endif

ChannelSums CellSearch::ShapeSums(CellPixels cell, ChannelSums* lit) const {
    if (wide_)
        return ShapeSumsWide(cell, lit);
    // Per row, the packed sums of the pixels of every 4-bit pattern of its left and right
    // halves: a shape's lit sum is then 16 lookups.
    std::array<uint64_t, kCellSize * 2 * 16> half_rows;
    for (int y = 0; y < kCellSize; ++y) {
        const uint8_t* row = cell.Row(y);
        for (int half = 0; half < 2; ++half) {
            uint64_t* table = &half_rows[(y * 2 + half) * 16];
            table[0] = 0;
            for (int pattern = 1; pattern < 16; ++pattern) {
                const int bit = std::countr_zero(static_cast<unsigned>(pattern));
                table[pattern] =
                    table[pattern & (pattern - 1)] + Pack(row + (half * 4 + 3 - bit) * 3);
            }
        }
    }
    for (size_t s = 0; s < shapes_.size(); ++s) {
        const uint8_t* index = half_row_index_[s].data();
        // Four running sums: whole numbers, so their order does not matter.
        uint64_t packed[4] = {0, 0, 0, 0};
        for (int i = 0; i < kCellSize * 2; i += 4) {
            packed[0] += half_rows[index[i]];
            packed[1] += half_rows[index[i + 1]];
            packed[2] += half_rows[index[i + 2]];
            packed[3] += half_rows[index[i + 3]];
        }
        lit[s] = Unpack(packed[0] + packed[1] + packed[2] + packed[3]);
    }
    uint64_t total = 0;
    for (int i = 0; i < kCellSize * 2; ++i)
        total += half_rows[i * 16 + 15];
    return Unpack(total);
}

ShapeChoice CellSearch::BestShape(ChannelSums total, const ChannelSums* lit, int64_t* cost) const {
    ShapeChoice best;
    int64_t best_cost = INT64_MAX;
    for (size_t s = 0; s < shapes_.size(); ++s) {
        const CellShape& shape = shapes_[s];
        const ChannelSums unlit{total.r - lit[s].r, total.g - lit[s].g, total.b - lit[s].b};
        int32_t lit_costs[kColours], unlit_costs[kColours];
        ColourCosts(lit[s], shape.lit, lit_costs);
        ColourCosts(unlit, kCellPixels - shape.lit, unlit_costs);
        // The nearest colours to the means of the two parts; a colour no pixel shows is set to
        // the other one, so equal pictures are equal cells.
        int foreground =
            static_cast<int>(std::min_element(lit_costs, lit_costs + kColours) - lit_costs);
        int background =
            static_cast<int>(std::min_element(unlit_costs, unlit_costs + kColours) - unlit_costs);
        const int64_t value = int64_t{lit_costs[foreground]} + unlit_costs[background];
        // Strictly less, so a tie keeps the earlier shape. In a cell of one flat colour every
        // shape costs the same, and shape 0, the space, wins.
        if (value < best_cost) {
            best_cost = value;
            if (shape.lit == 0)
                foreground = background;
            if (shape.lit == kCellPixels)
                background = foreground;
            best = {static_cast<int16_t>(s), static_cast<uint8_t>(foreground),
                    static_cast<uint8_t>(background)};
        }
    }
    *cost = best_cost;
    return best;
}

CellChoice CellSearch::Best(CellPixels cell, int64_t* error) const {
    std::vector<ChannelSums> lit(shapes_.size());
    const ChannelSums total = ShapeSums(cell, lit.data());
    int64_t cost = 0;
    const ShapeChoice best = BestShape(total, lit.data(), &cost);
    // The result equals what Error returns for the same choice, without a second pass over the
    // glyph.
    if (error)
        *error = cost + SumOfSquares(cell);
    return ToCell(best);
}

int64_t CellSearch::Error(CellPixels cell, CellChoice choice) const {
    int64_t total = 0;
    for (int y = 0; y < kCellSize; ++y) {
        const uint8_t* row = cell.Row(y);
        const uint8_t bits = font_rows_[choice.character][y];
        for (int x = 0; x < kCellSize; ++x) {
            const int colour = bits & (0x80 >> x) ? choice.foreground() : choice.background();
            const int dr = row[x * 3] - kPalette.r[colour];
            const int dg = row[x * 3 + 1] - kPalette.g[colour];
            const int db = row[x * 3 + 2] - kPalette.b[colour];
            total += dr * dr + dg * dg + db * db;
        }
    }
    return total;
}

} // namespace convert
