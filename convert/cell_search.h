// The search for one text cell: which glyph of the 8x8 font, in which foreground and background
// of the 16 colours, draws an 8x8 block of pixels with the least squared error in sRGB.
//
// For a fixed glyph the error splits into the lit pixels and the unlit ones, and each part is
// least for the palette colour nearest the mean of its pixels, so the search needs only each
// glyph's lit-pixel sums, never the 256 colour pairs. Those sums come from per-row tables: for
// each half of each of the cell's 8 rows, the pixel sum of every one of its 16 patterns, all
// three channels packed in one integer, so a glyph costs 16 lookups and additions.
#pragma once

#include "pc/capture/rom_font.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace convert {

inline constexpr int kCellSize = 8; // pixels across and down
inline constexpr int kCellPixels = kCellSize * kCellSize;
inline constexpr int kColours = 16;

// A cell as the screen holds it: attribute = background << 4 | foreground, 16 colours each.
struct CellChoice {
    uint8_t character = 0x20;
    uint8_t attribute = 0x00;

    int foreground() const { return attribute & 0x0F; }
    int background() const { return attribute >> 4; }
    friend bool operator==(CellChoice, CellChoice) = default;
};

// An 8x8 block of a picture: 8-bit R, G, B per pixel, `stride` bytes from one row to the next.
struct CellPixels {
    const uint8_t* rgb = nullptr;
    int stride = kCellSize * 3;

    const uint8_t* Row(int y) const { return rgb + static_cast<ptrdiff_t>(y) * stride; }
};

// A distinct glyph shape: glyphs that draw the same pixels, or each other's inverse (the same
// picture with the colours swapped), are searched once, as the first of them with the space
// first, so a flat cell is a space.
struct CellShape {
    std::array<uint8_t, kCellSize> rows; // bit 7 leftmost
    int lit = 0;
    uint8_t character = 0;

    bool Lit(int x, int y) const { return rows[y] & (0x80 >> x); }
};

// A cell's choice by shape: the shape's index in CellSearch::shapes() and its two colours.
struct ShapeChoice {
    int16_t shape = 0;
    uint8_t foreground = 0;
    uint8_t background = 0;
    friend bool operator==(ShapeChoice, ShapeChoice) = default;
};

// Channel sums of a set of pixels.
struct ChannelSums {
    int32_t r = 0, g = 0, b = 0;
};

class CellSearch {
  public:
    explicit CellSearch(const pc::FontTable& font);

    const std::vector<CellShape>& shapes() const { return shapes_; }
    // The most shapes a font can give (every glyph distinct), and each shape's lit pixels as a
    // float, 0 past the last shape.
    static constexpr int kMostShapes = 256;
    const std::array<float, kMostShapes>& lit_counts() const { return lit_counts_; }

    // The lit-pixel sums of every shape over `cell` (in the order of shapes()), and the sums of
    // the whole cell.
    ChannelSums ShapeSums(CellPixels cell, ChannelSums* lit) const;

    // The choice of least squared error given the sums ShapeSums gives.
    ShapeChoice BestShape(ChannelSums total, const ChannelSums* lit, int64_t* cost) const;
    CellChoice ToCell(ShapeChoice choice) const {
        return {shapes_[choice.shape].character,
                static_cast<uint8_t>(choice.background << 4 | choice.foreground)};
    }

    // The choice of least squared error, and that error (sum over pixels and channels).
    CellChoice Best(CellPixels cell, int64_t* error = nullptr) const;
    // The squared error of drawing `cell` as `choice`.
    int64_t Error(CellPixels cell, CellChoice choice) const;

  private:
    // ShapeSums by byte masks in 256-bit lanes (AVX2), where the processor has them.
    ChannelSums ShapeSumsWide(CellPixels cell, ChannelSums* lit) const;

    std::vector<CellShape> shapes_;
    // Per shape, a byte of 0xFF for each lit pixel, row by row.
    std::vector<std::array<uint8_t, kCellPixels>> lit_bytes_;
    std::array<float, kMostShapes> lit_counts_{};
    bool wide_ = false;
    // Per shape, where its 16 half rows are in ShapeSums' table of half-row pattern sums.
    std::vector<std::array<uint8_t, kCellSize * 2>> half_row_index_;
    std::array<std::array<uint8_t, kCellSize>, 256> font_rows_{};
};

// The squared error terms of one colour for a set of pixels with sums `sum`: count * |c|^2 -
// 2 c . sum for each palette colour c, the pixels' squared error drawn in c less the part that
// does not depend on c.
void ColourCosts(ChannelSums sum, int32_t count, int32_t* costs /* kColours */);
// The same term of one colour.
int32_t ColourCost(ChannelSums sum, int32_t count, int colour);

} // namespace convert
