/*
 * Computes an 8-row and a 14-row font, one byte per glyph row with the leftmost pixel in the high
 * bit. Table() fills the rows of each code from a switch, then DrawBox() overwrites those of the
 * box-drawing codes from the arms listed in kBoxArms. ShapeFont() packs both tables into a
 * RomFont, and nothing is kept between calls.
 */
#include "pc/host/shape_font.h"

#include <cstdint>
#include <vector>

namespace pc {
namespace {

// Arms of a box-drawing character: 0 none, 1 single line, 2 double line.
struct Arms {
    uint8_t up, down, left, right;
};

// Code page 437 B3h-DAh, in order.
constexpr Arms kBoxArms[] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0},
    {2, 2, 2, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0},
    {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1},
    {1, 1, 1, 1}, {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2},
    {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1},
    {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1},
    {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},
};
// Table() indexes the list with code - 0xB3, so a missing entry would shift the shapes after it:
// C4h is entry 17, {0, 0, 1, 1}.
static_assert(std::size(kBoxArms) == 0xDA - 0xB3 + 1);

constexpr uint8_t kSingleColumn = 0x10;
// Bits 5 and 3, one on each side of the single line's bit 4.
constexpr uint8_t kDoubleColumns = 0x28;
// Both horizontal arms include bit 4, so they join there without a gap.
constexpr uint8_t kLeftArm = 0xF0;
constexpr uint8_t kRightArm = 0x1F;

// DAh, {0, 1, 0, 1}, at height 8 has its middle at row 4: rows 0-3 stay empty, row 4 is 0x10 |
// 0x1F = 0x1F, and rows 5-7 are 0x10.
void DrawBox(const Arms& arms, int height, uint8_t* rows) {
    int middle = height / 2;
    for (int row = 0; row < height; ++row) {
        uint8_t bits = 0;
        uint8_t up = row <= middle ? arms.up : 0;
        uint8_t down = row >= middle ? arms.down : 0;
        uint8_t vertical = up > down ? up : down;
        if (vertical == 1)
            bits |= kSingleColumn;
        else if (vertical == 2)
            bits |= kDoubleColumns;
        auto horizontal_on = [&](uint8_t arm) {
            return (arm == 1 && row == middle) ||
                   (arm == 2 && (row == middle - 1 || row == middle + 1));
        };
        if (horizontal_on(arms.left))
            bits |= kLeftArm;
        if (horizontal_on(arms.right))
            bits |= kRightArm;
        rows[row] = bits;
    }
}

FontTable Table(int height) {
    std::vector<uint8_t> rows(FontTable::kGlyphs * height, 0);
    for (int code = 0; code < FontTable::kGlyphs; ++code) {
        uint8_t* glyph = &rows[code * height];
        for (int row = 0; row < height; ++row) {
            bool upper = row < height / 2;
            uint8_t bits;
            switch (code) {
            case 0x00:
            case 0x20:
            case 0xFF:
                bits = 0x00;
                break;
            case 0xB0:
                bits = row % 2 == 0 ? 0x88 : 0x22;
                break;
            case 0xB1:
                bits = row % 2 == 0 ? 0xAA : 0x55;
                break;
            case 0xB2:
                bits = row % 2 == 0 ? 0x77 : 0xDD;
                break;
            case 0xDB:
                bits = 0xFF;
                break;
            case 0xDC:
                bits = upper ? 0x00 : 0xFF;
                break;
            case 0xDD:
                bits = 0xF0;
                break;
            case 0xDE:
                bits = 0x0F;
                break;
            case 0xDF:
                bits = upper ? 0xFF : 0x00;
                break;
            default: {
                // Rows 1-5 of 8, or 1-10 of 14, which leaves a gap between lines of text.
                bool body = row >= height / 8 && row < height - height / 4;
                bits = body ? (row % 2 == 0 ? 0x54 : 0x28) : 0x00;
                break;
            }
            }
            glyph[row] = bits;
        }
        // The switch gave these codes the default texture; DrawBox() assigns every row, so none of
        // it remains.
        if (code >= 0xB3 && code <= 0xDA)
            DrawBox(kBoxArms[code - 0xB3], height, glyph);
    }
    return FontTable(height, std::move(rows));
}

} // namespace

RomFont ShapeFont() {
    return RomFont{Table(8), Table(14), false, "shapes drawn without a ROM image"};
}

} // namespace pc
