#include "convert/cell_search.h"

#include "pc/chips/text_screen.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace convert {
namespace {

constexpr int kColours = 16;
constexpr int kPixels = kCellSize * kCellSize;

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

uint64_t Pack(const uint8_t* rgb) {
    return uint64_t{rgb[0]} | uint64_t{rgb[1]} << kFieldBits | uint64_t{rgb[2]} << 2 * kFieldBits;
}

struct Sums {
    int32_t r, g, b;
};

Sums Unpack(uint64_t packed) {
    return {static_cast<int32_t>(packed & kFieldMask),
            static_cast<int32_t>(packed >> kFieldBits & kFieldMask),
            static_cast<int32_t>(packed >> 2 * kFieldBits & kFieldMask)};
}

// The colour c that minimises count * |c|^2 - 2 c . sum, which is the squared error of the
// pixels whose channel sums are `sum` drawn in c, less the part that does not depend on c: the
// palette colour nearest their mean. Returns that least value through `cost`.
int NearestToMean(Sums sum, int32_t count, int32_t* cost) {
    int best = 0;
    int32_t best_cost = INT32_MAX;
    for (int c = 0; c < kColours; ++c) {
        const int32_t value =
            count * kPalette.norm[c] -
            2 * (kPalette.r[c] * sum.r + kPalette.g[c] * sum.g + kPalette.b[c] * sum.b);
        if (value < best_cost) {
            best_cost = value;
            best = c;
        }
    }
    *cost = best_cost;
    return best;
}

// Characters in the order their shapes are claimed: the space first, so a flat cell is a space.
std::array<uint8_t, 256> CharacterOrder() {
    std::array<uint8_t, 256> order{};
    int next = 0;
    order[next++] = 0x20;
    for (int c = 1; c < 256; ++c) {
        if (c != 0x20)
            order[next++] = static_cast<uint8_t>(c);
    }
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

CellSearch::CellSearch(const pc::FontTable& font) {
    assert(font.height() == kCellSize);
    for (int c = 0; c < 256; ++c) {
        for (int row = 0; row < kCellSize; ++row)
            font_rows_[c][row] = font.Row(static_cast<uint8_t>(c), row);
    }
    for (uint8_t character : CharacterOrder()) {
        Shape shape;
        shape.character = character;
        shape.rows = font_rows_[character];
        std::array<uint8_t, kCellSize> inverse{};
        for (int row = 0; row < kCellSize; ++row) {
            inverse[row] = static_cast<uint8_t>(~shape.rows[row]);
            shape.lit += std::popcount(shape.rows[row]);
        }
        const bool known = std::any_of(shapes_.begin(), shapes_.end(), [&](const Shape& other) {
            return other.rows == shape.rows || other.rows == inverse;
        });
        if (!known)
            shapes_.push_back(shape);
    }
}

CellChoice CellSearch::Best(CellPixels cell, int64_t* error) const {
    // Per row, the packed sums of the pixels every bit pattern lights: each pattern adds its
    // lowest set bit's pixel to the pattern without it.
    std::array<std::array<uint64_t, 256>, kCellSize> row_sums;
    for (int y = 0; y < kCellSize; ++y) {
        const uint8_t* row = cell.Row(y);
        std::array<uint64_t, 256>& table = row_sums[y];
        table[0] = 0;
        for (int pattern = 1; pattern < 256; ++pattern) {
            const int bit = std::countr_zero(static_cast<unsigned>(pattern));
            table[pattern] = table[pattern & (pattern - 1)] + Pack(row + (7 - bit) * 3);
        }
    }
    const Sums total =
        Unpack(row_sums[0][255] + row_sums[1][255] + row_sums[2][255] + row_sums[3][255] +
               row_sums[4][255] + row_sums[5][255] + row_sums[6][255] + row_sums[7][255]);

    CellChoice best;
    int64_t best_cost = INT64_MAX;
    for (const Shape& shape : shapes_) {
        uint64_t packed = 0;
        for (int y = 0; y < kCellSize; ++y)
            packed += row_sums[y][shape.rows[y]];
        const Sums lit = Unpack(packed);
        const Sums unlit{total.r - lit.r, total.g - lit.g, total.b - lit.b};
        int32_t lit_cost = 0, unlit_cost = 0;
        int foreground = NearestToMean(lit, shape.lit, &lit_cost);
        int background = NearestToMean(unlit, kPixels - shape.lit, &unlit_cost);
        const int64_t cost = int64_t{lit_cost} + unlit_cost;
        if (cost < best_cost) {
            best_cost = cost;
            // A colour no pixel shows is set to the other one, so equal pictures are equal cells.
            if (shape.lit == 0)
                foreground = background;
            if (shape.lit == kPixels)
                background = foreground;
            best.character = shape.character;
            best.attribute = static_cast<uint8_t>(background << 4 | foreground);
        }
    }
    if (error)
        *error = best_cost + SumOfSquares(cell);
    return best;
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
