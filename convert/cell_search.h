// The search for one text cell: which glyph of the 8x8 font, in which foreground and background
// of the 16 colours, draws an 8x8 block of pixels with the least squared error in sRGB.
//
// For a fixed glyph the error splits into the lit pixels and the unlit ones, and each part is
// least for the palette colour nearest the mean of its pixels, so the search needs only each
// glyph's lit-pixel sums, never the 256 colour pairs. Those sums come from per-row tables: for
// each of the cell's 8 rows, the pixel sum of every one of the 256 row patterns, all three
// channels packed in one integer, so a glyph costs 8 lookups.
#pragma once

#include "pc/capture/rom_font.h"

#include <array>
#include <cstdint>
#include <vector>

namespace convert {

inline constexpr int kCellSize = 8; // pixels across and down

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

class CellSearch {
  public:
    explicit CellSearch(const pc::FontTable& font);

    // The choice of least squared error, and that error (sum over pixels and channels).
    CellChoice Best(CellPixels cell, int64_t* error = nullptr) const;
    // The squared error of drawing `cell` as `choice`.
    int64_t Error(CellPixels cell, CellChoice choice) const;

    // One row of the glyph's pixels, bit 7 leftmost.
    uint8_t GlyphRow(uint8_t character, int row) const { return font_rows_[character][row]; }

  private:
    // A distinct shape: glyphs that draw the same pixels, or each other's inverse (the same
    // picture with the colours swapped), are searched once, as the first of them in the order
    // of kCharacterOrder.
    struct Shape {
        std::array<uint8_t, kCellSize> rows;
        int lit = 0;
        uint8_t character = 0;
    };

    std::vector<Shape> shapes_;
    std::array<std::array<uint8_t, kCellSize>, 256> font_rows_{};
};

} // namespace convert
