/*
 * Turns character cells into pixels: the attribute is resolved to a Look, each glyph row becomes a
 * bit pattern, the cursor is laid over it, and each bit picks foreground or background. Full and
 * single-cell drawing share DrawCell, so both give a cell the same pixels. The single-cell path
 * relies on an image already sized by a full draw.
 */
#include "pc/capture/text_rasterizer.h"

#include "pc/colour/colour.h"

#include <cassert>

namespace pc {
namespace {

constexpr CellSize kCgaCell{8, 8};
constexpr CellSize kMdaCell{9, 14};

// Indices into kCgaPalette.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kWhite = 15;

// A cell as it looks once its attribute, the blink and the adapter's mode are resolved.
struct Look {
    uint8_t foreground = kLightGrey; // kCgaPalette index
    uint8_t background = kBlack;
    bool glyph_shown = true;
    bool underline = false;
};

// Attribute 9Eh has foreground 14 and background 1. With blinking enabled its glyph comes and goes
// on background 1; with blinking off it stays, on background 1 | 8 = 9.
Look ResolveColour(uint8_t attribute, const TextScreen& screen, BlinkPhase phase) {
    Look look;
    look.foreground = attribute & 0x0F;
    look.background = (attribute >> 4) & 0x07;
    if (attribute & 0x80) {
        if (screen.blink_enabled)
            look.glyph_shown = phase.characters_on;
        else
            look.background |= 0x08;
    }
    return look;
}

Look ResolveMono(uint8_t attribute, const TextScreen& screen, BlinkPhase phase) {
    const uint8_t foreground = attribute & 0x07;
    const uint8_t background = (attribute >> 4) & 0x07;
    const bool bit7 = (attribute & 0x80) != 0;
    Look look;
    // Bit 3 is not part of `foreground`, so 08h is as invisible as 00h, and 78h is reverse just
    // like 70h.
    if (foreground == 0 && background == 0) {
        look.foreground = kBlack;
    } else if (foreground == 0 && background == 7) {
        look.foreground = kBlack;
        look.background = bit7 && !screen.blink_enabled ? kWhite : kLightGrey;
    } else {
        // The background stays black whatever its bits say: 17h is drawn as light grey on black.
        look.foreground = (attribute & 0x08) ? kWhite : kLightGrey;
        look.underline = foreground == 1;
    }
    // Applies to the three cases above alike, reverse included.
    if (bit7 && screen.blink_enabled)
        look.glyph_shown = phase.characters_on;
    return look;
}

void Fill(uint8_t* pixel, uint32_t colour) {
    pixel[0] = static_cast<uint8_t>(colour >> 16);
    pixel[1] = static_cast<uint8_t>(colour >> 8);
    pixel[2] = static_cast<uint8_t>(colour);
}

// The glyph row as the cell's pixel columns, bit (cell width - 1) leftmost.
uint32_t CellRowBits(const FontTable& table, uint8_t character, int row, int cell_width) {
    uint32_t bits = table.Row(character, row);
    if (cell_width == 9) {
        const bool line_character = character >= 0xC0 && character <= 0xDF;
        // The shift opens a ninth column at bit 0. A row of FFh becomes 1FFh for the full block
        // DBh, but 1FEh for a character outside the range, which leaves a gap to its neighbour.
        bits = bits << 1 | (line_character ? (bits & 1) : 0);
    }
    return bits;
}

// A cursor position outside the visible page shows no cursor.
bool CursorShown(const TextScreen& screen, BlinkPhase phase) {
    return screen.cursor_visible() && phase.cursor_on && screen.cursor_row < screen.rows &&
           screen.cursor_column < screen.columns;
}

void DrawCell(const FontTable& table, const TextScreen& screen, BlinkPhase phase, CellSize cell,
              bool cursor_shown, int row, int column, RgbImage& image) {
    const uint8_t* cell_bytes = &screen.cells[(row * screen.columns + column) * 2];
    const uint8_t character = cell_bytes[0];
    const Look look = screen.monochrome ? ResolveMono(cell_bytes[1], screen, phase)
                                        : ResolveColour(cell_bytes[1], screen, phase);
    const uint32_t foreground = kCgaPalette[look.foreground];
    const uint32_t background = kCgaPalette[look.background];
    const bool has_cursor =
        cursor_shown && row == screen.cursor_row && column == screen.cursor_column;
    for (int line = 0; line < cell.height; ++line) {
        const uint32_t full = (1u << cell.width) - 1;
        uint32_t bits = 0;
        // A glyph in its off phase leaves the bits at 0, so its underline vanishes with it and the
        // background remains.
        if (look.glyph_shown) {
            bits = CellRowBits(table, character, line, cell.width);
            if (look.underline && line == cell.height - 1)
                bits = full;
        }
        // Comes after the blink, so the cursor still shows on a cell whose glyph is off. A start
        // line past the end line draws nothing.
        if (has_cursor && line >= screen.cursor_start && line <= screen.cursor_end)
            bits = full;
        const int y = row * cell.height + line;
        uint8_t* pixel = &image.pixels[(static_cast<size_t>(y) * image.width +
                                        static_cast<size_t>(column) * cell.width) *
                                       3];
        // The highest bit is the leftmost pixel: bit 8 in a 9-pixel cell, bit 7 in an 8-pixel one.
        for (int x = 0; x < cell.width; ++x, pixel += 3)
            Fill(pixel, (bits >> (cell.width - 1 - x)) & 1 ? foreground : background);
    }
}

} // namespace

CellSize TextCellSize(const TextScreen& screen) {
    return screen.monochrome ? kMdaCell : kCgaCell;
}

void RasterizeText(const RomFont& font, const TextScreen& screen, BlinkPhase phase,
                   RgbImage& image) {
    const CellSize cell = TextCellSize(screen);
    image.Resize(screen.columns * cell.width, screen.rows * cell.height);
    // Resize has already set the pixels to zero, so returning here leaves a black picture, and
    // `cells` may be null.
    if (!screen.video_enabled)
        return;
    assert(screen.cells != nullptr);
    const FontTable& table = screen.monochrome ? font.mono : font.cga;
    assert(table.height() == cell.height);
    const bool cursor_shown = CursorShown(screen, phase);
    for (int row = 0; row < screen.rows; ++row)
        for (int column = 0; column < screen.columns; ++column)
            DrawCell(table, screen, phase, cell, cursor_shown, row, column, image);
}

// `row` and `column` must lie within the screen. When the cursor moves, both the cell it left and
// the one it entered need a call.
void RasterizeTextCell(const RomFont& font, const TextScreen& screen, BlinkPhase phase, int row,
                       int column, RgbImage& image) {
    const CellSize cell = TextCellSize(screen);
    assert(image.width == screen.columns * cell.width && image.height == screen.rows * cell.height);
    assert(screen.video_enabled && screen.cells != nullptr);
    const FontTable& table = screen.monochrome ? font.mono : font.cga;
    DrawCell(table, screen, phase, cell, CursorShown(screen, phase), row, column, image);
}

} // namespace pc
