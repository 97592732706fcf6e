/*
 * Turns a text screen into the bytes of one terminal refresh. Render compares the screen with the
 * copy kept from its last drawing and returns nothing if they match; otherwise ChooseView picks
 * the path, and either the picture or DrawText fills the canvas. In the text path Resolve reduces
 * a character and its attribute to a Look, which Cell converts to a canvas cell, with LeftHalf and
 * RightHalf supplying the two columns of a doubled glyph. The canvas has to be begun or continued
 * before drawing, and flushed after it.
 */
#include "pc/host/term_renderer.h"

#include "pc/colour/colour.h"
#include "pc/host/cp437.h"
#include "pc/host/shape_font.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

namespace pc {
namespace {

constexpr uint8_t kBlack = 0;
constexpr uint8_t kGrey = 7;
constexpr uint8_t kWhite = 15;
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kLeftHalfBlock = 0xDD;
constexpr uint8_t kRightHalfBlock = 0xDE;

// Three codes look empty; Resolve folds them into one space, so swapping one for another gives an
// equal canvas cell.
bool IsBlankGlyph(uint8_t glyph) {
    return glyph == 0x00 || glyph == 0x20 || glyph == 0xFF;
}

// What the second terminal column of a doubled cell shows: the ROM's box-drawing characters
// C0h-DFh continue their horizontal line to the right, and blocks and shades fill the cell.
uint8_t RightHalf(uint8_t glyph) {
    constexpr uint8_t kSingle = 0xC4; // ─
    constexpr uint8_t kDouble = 0xCD; // ═
    switch (glyph) {
    case 0xC0: // └
    case 0xC1: // ┴
    case 0xC2: // ┬
    case 0xC3: // ├
    case 0xC4: // ─
    case 0xC5: // ┼
    case 0xC7: // ╟
    case 0xD0: // ╨
    case 0xD2: // ╥
    case 0xD3: // ╙
    case 0xD6: // ╓
    case 0xD7: // ╫
    case 0xDA: // ┌
        return kSingle;
    case 0xC6: // ╞
    case 0xC8: // ╚
    case 0xC9: // ╔
    case 0xCA: // ╩
    case 0xCB: // ╦
    case 0xCC: // ╠
    case 0xCD: // ═
    case 0xCE: // ╬
    case 0xCF: // ╧
    case 0xD1: // ╤
    case 0xD4: // ╘
    case 0xD5: // ╒
    case 0xD8: // ╪
        return kDouble;
    case 0xB0: // shades
    case 0xB1:
    case 0xB2:
    case kFullBlock:
    case 0xDC: // lower half
    case 0xDF: // upper half
        return glyph;
    case kRightHalfBlock:
        return kFullBlock;
    // Glyphs whose lines stop short of the right edge, such as B3h (│) or BFh (┐), leave the
    // second column empty.
    default:
        return ' ';
    }
}

// Counterpart of RightHalf for the first column. A half block becomes one solid and one empty
// column: DDh gives a full block here and a space there, DEh the reverse.
uint8_t LeftHalf(uint8_t glyph) {
    if (glyph == kLeftHalfBlock)
        return kFullBlock;
    if (glyph == kRightHalfBlock)
        return ' ';
    return glyph;
}

// A cell as it looks, after attributes, blinking and blanking are resolved.
struct Look {
    uint8_t glyph = ' ';
    uint8_t foreground = 7; // CGA colour index
    uint8_t background = 0;
    bool underline = false;
};

// The order of steps matters: colours are settled first, then blinking hides a character by giving
// it its background colour, and the last test turns every such pair into a plain space.
Look Resolve(const TextScreen& screen, uint8_t character, uint8_t attribute, bool blink_on) {
    Look look;
    // With video off the attribute is ignored: the default space on black is returned for every
    // cell.
    if (!screen.video_enabled) {
        look.foreground = kBlack;
        look.background = kBlack;
        return look;
    }
    bool bit7 = (attribute & 0x80) != 0;
    // Bit 7 means blinking while blinking is enabled and a bright background otherwise. In colour,
    // attribute 9Fh is blinking white on background 1 in the first case and steady white on
    // background 9 in the second.
    bool bright_background = bit7 && !screen.blink_enabled;
    if (screen.monochrome) {
        // The MDA knows four looks: blank (foreground and background 0), reverse (foreground
        // 0, background 7), underline (foreground 1) and normal; bit 3 makes the character
        // intense and every other colour reads as normal.
        uint8_t foreground_bits = attribute & 0x07;
        uint8_t background_bits = attribute >> 4 & 0x07;
        if (foreground_bits == 0 && background_bits == 7) {
            look.foreground = kBlack;
            look.background = bright_background ? kWhite : kGrey;
        } else if (foreground_bits == 0 && background_bits == 0) {
            look.foreground = kBlack;
            look.background = kBlack;
        } else {
            look.foreground = (attribute & 0x08) != 0 ? kWhite : kGrey;
            look.background = kBlack;
            look.underline = foreground_bits == 1;
        }
    } else {
        look.foreground = attribute & 0x0F;
        look.background = bright_background ? attribute >> 4 : attribute >> 4 & 0x07;
    }
    if (bit7 && screen.blink_enabled && !blink_on)
        look.foreground = look.background;
    look.glyph = IsBlankGlyph(character) ? ' ' : character;
    // A glyph drawn in its own background colour looks blank.
    if (look.foreground == look.background) {
        look.glyph = ' ';
        look.underline = false;
    }
    return look;
}

TermCell Cell(char32_t glyph, const Look& look) {
    TermCell cell;
    cell.glyph = glyph;
    cell.foreground = kCgaPalette[look.foreground];
    cell.background = kCgaPalette[look.background];
    cell.underline = look.underline;
    return cell;
}

// The terminal columns the text view needs for a screen: 40-column cells take two.
constexpr int kGridRows = 25;
int GridColumns(const TextScreen& screen) {
    return screen.columns <= 40 ? screen.columns * 2 : screen.columns;
}

} // namespace

TermView ChooseView(TermView wanted, const TextScreen& screen, int term_columns, int term_rows) {
    if (wanted != TermView::Auto)
        return wanted;
    int columns = GridColumns(screen);
    // A screen of fewer than 25 rows is still judged as if it had 25.
    int rows = std::max<int>(screen.rows, kGridRows);
    bool fits = term_columns >= columns && term_rows >= rows;
    // Both directions must reach double size. For an 80x25 screen, 160x49 still takes text and
    // 160x50 takes the picture; 79x25 takes the picture too, as the grid no longer fits.
    bool much_larger = term_columns >= 2 * columns && term_rows >= 2 * rows;
    return fits && !much_larger ? TermView::Text : TermView::Picture;
}

// The picture keeps a reference to its font, so own_font_ has to be built first, which the member
// order in the class ensures. A font passed in stays the caller's and must outlive the renderer.
TermRenderer::TermRenderer(ColorMode mode, TermView view, const RomFont* font, BlockSet blocks)
    : canvas_(mode), view_(view),
      own_font_(font != nullptr ? nullptr : std::make_unique<RomFont>(ShapeFont())),
      picture_(font != nullptr ? *font : *own_font_, blocks) {}

// Both are needed: the canvas forgets what the terminal shows, and clearing drawn_ keeps Render
// from returning early on an unchanged screen.
void TermRenderer::Invalidate() {
    canvas_.Invalidate();
    drawn_ = false;
}

// A zero or negative size is ignored and the previous shape stays. A new shape changes the picture
// but not what the terminal holds, so only drawn_ is cleared and the canvas keeps its record.
void TermRenderer::SetCellShape(CellShape shape) {
    if (shape.width <= 0 || shape.height <= 0)
        return;
    if (shape.width != cell_shape_.width || shape.height != cell_shape_.height)
        drawn_ = false;
    cell_shape_ = shape;
}

std::string TermRenderer::Render(const TextScreen& screen, int term_columns, int term_rows,
                                 bool blink_on) {
    assert(screen.cells != nullptr);
    if (term_columns <= 0 || term_rows <= 0) {
        Invalidate();
        return {};
    }
    // Each cell is two bytes, the character and then its attribute: 80x25 gives 4000.
    size_t cell_bytes = static_cast<size_t>(screen.columns) * screen.rows * 2;
    bool same =
        drawn_ && term_columns == last_columns_ && term_rows == last_rows_ &&
        blink_on == last_blink_on_ && screen.SameStateAs(last_screen_) &&
        std::equal(screen.cells, screen.cells + cell_bytes, last_cells_.begin(), last_cells_.end());
    if (same)
        return {};
    drawn_ = true;
    last_screen_ = screen;
    // The cell bytes need a copy of their own, because last_screen_ takes over only the pointer
    // and the buffer behind it may change before the next call.
    last_cells_.assign(screen.cells, screen.cells + cell_bytes);
    last_columns_ = term_columns;
    last_rows_ = term_rows;
    last_blink_on_ = blink_on;

    const TermView view = ChooseView(view_, screen, term_columns, term_rows);
    // A picture drawn on the picture it drew last, at the same size, sets only what changed.
    const bool continued = view == TermView::Picture && shown_view_ == TermView::Picture &&
                           canvas_.Continue(term_columns, term_rows);
    if (!continued)
        canvas_.Begin(term_columns, term_rows);
    shown_view_ = view;
    if (view == TermView::Picture)
        picture_.Draw(screen, blink_on, cell_shape_, canvas_,
                      continued ? TermPicture::Canvas::HoldsLastDrawing
                                : TermPicture::Canvas::Blank);
    else
        DrawText(screen, blink_on);
    return canvas_.Flush();
}

void TermRenderer::DrawText(const TextScreen& screen, bool blink_on) {
    const int term_columns = canvas_.columns();
    const int term_rows = canvas_.rows();
    // A 40-column screen is doubled only if all 80 columns fit. On 100 columns it starts at (100 -
    // 80) / 2 = 10; on 79 its cells stay single and it starts at (79 - 40) / 2 = 19.
    int cell_width = screen.columns <= 40 && screen.columns * 2 <= term_columns ? 2 : 1;
    int visible_columns = std::min<int>(screen.columns, term_columns / cell_width);
    int visible_rows = std::min<int>(screen.rows, term_rows);
    // Centred where it fits; cropped from the top left where it does not.
    int left = std::max(0, (term_columns - screen.columns * cell_width) / 2);
    int top = std::max(0, (term_rows - screen.rows) / 2);
    for (int row = 0; row < visible_rows; ++row) {
        for (int column = 0; column < visible_columns; ++column) {
            const uint8_t* cell = screen.cells + 2 * (row * screen.columns + column);
            Look look = Resolve(screen, cell[0], cell[1], blink_on);
            int x = left + column * cell_width;
            if (cell_width == 1) {
                canvas_.Set(top + row, x, Cell(Cp437ToUnicode(look.glyph), look));
            } else if (look.glyph > 0x20 && look.glyph < 0x7F) {
                // Printable ASCII has full-width forms: one glyph over both columns.
                TermCell wide = Cell(0xFF01 + (look.glyph - 0x21), look);
                // 'A' (41h) becomes FF01h + 20h = U+FF21. The wide cell covers x + 1 as well, so
                // that column is not set separately.
                wide.wide = true;
                canvas_.Set(top + row, x, wide);
            } else {
                canvas_.Set(top + row, x, Cell(Cp437ToUnicode(LeftHalf(look.glyph)), look));
                canvas_.Set(top + row, x + 1, Cell(Cp437ToUnicode(RightHalf(look.glyph)), look));
            }
        }
    }
    // A cursor in the cropped part is not shown, since its position would fall outside the drawn
    // grid. In a doubled cell it stands on the left column.
    if (screen.video_enabled && screen.cursor_visible() && screen.cursor_row < visible_rows &&
        screen.cursor_column < visible_columns)
        canvas_.ShowCursor(top + screen.cursor_row, left + screen.cursor_column * cell_width);
}

} // namespace pc
