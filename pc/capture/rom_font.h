// The character tables of a VGA BIOS ROM image, found at run time.
//
// The glyphs come from the ROM image of the Debian package vgabios (files under
// /usr/share/vgabios/), or from the ROM file named by KESPC_FONT_ROM. Nothing of the font is kept
// in this tree: the tables are searched for by their content, so any VGA BIOS image will do,
// whatever its layout.
//
// A table is 256 glyphs of `height` rows, one byte a row, bit 7 the leftmost pixel. It is
// recognised by glyphs every code page 437 character ROM draws the same way: 00h and 20h blank,
// DBh the full block, DCh/DFh the lower/upper half block (split at height / 2), DDh/DEh the
// left/right half block (F0h/0Fh on every row), and a letter A that is not blank. Eight fixed
// glyphs of `height` bytes each make a chance match in code or data practically impossible; the
// first offset that passes is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pc {

class FontTable {
  public:
    static constexpr int kGlyphs = 256;
    static constexpr int kWidth = 8;

    FontTable(int height, std::vector<uint8_t> rows);

    int height() const { return height_; }
    // One row of a glyph, bit 7 leftmost; `row` below height().
    uint8_t Row(uint8_t character, int row) const { return rows_[character * height_ + row]; }

  private:
    int height_;
    std::vector<uint8_t> rows_; // kGlyphs * height_
};

struct RomFont {
    FontTable cga;  // 8x8: the colour text modes
    FontTable mono; // 8x14: monochrome text, drawn in 9x14 cells
    // False when the image held no 8x14 table and `mono` is the 8x8 table stretched to 14 rows.
    bool mono_from_rom = false;
    std::string source; // the file the tables were read from
};

// The first table of glyphs `height` rows high in a ROM image.
std::optional<FontTable> FindFontTable(std::span<const uint8_t> image, int height);

// The fonts from one ROM file. On failure returns nothing and sets `error` to one line.
std::optional<RomFont> LoadRomFontFrom(const std::string& path, std::string* error);

// The fonts from the file KESPC_FONT_ROM names, or else from the installed vgabios package. On
// failure returns nothing and sets `error` to one line that says what to install or fix.
std::optional<RomFont> LoadRomFont(std::string* error);

} // namespace pc
