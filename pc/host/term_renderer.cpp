#include "pc/host/term_renderer.h"

#include "pc/host/cp437.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string_view>

namespace pc {
namespace {

constexpr uint8_t kBlack = 0;
constexpr uint8_t kGrey = 7;
constexpr uint8_t kWhite = 15;
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kLeftHalfBlock = 0xDD;
constexpr uint8_t kRightHalfBlock = 0xDE;

void AppendNumber(std::string& out, int value) {
    out += std::to_string(value);
}

constexpr int Red(uint32_t rgb) {
    return static_cast<int>(rgb >> 16 & 0xFF);
}
constexpr int Green(uint32_t rgb) {
    return static_cast<int>(rgb >> 8 & 0xFF);
}
constexpr int Blue(uint32_t rgb) {
    return static_cast<int>(rgb & 0xFF);
}

constexpr uint32_t Xterm256Color(int index) {
    if (index >= 232) {
        auto level = static_cast<uint32_t>(8 + 10 * (index - 232));
        return level << 16 | level << 8 | level;
    }
    constexpr uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    int cube = index - 16;
    return kLevels[cube / 36] << 16 | kLevels[cube / 6 % 6] << 8 | kLevels[cube % 6];
}

// Only the cube and the grey ramp (16-255) have fixed colours; 0-15 follow the terminal's theme.
constexpr int NearestXterm256(uint32_t rgb) {
    int best = 16;
    int best_distance = INT32_MAX;
    for (int index = 16; index < 256; ++index) {
        uint32_t candidate = Xterm256Color(index);
        int dr = Red(candidate) - Red(rgb);
        int dg = Green(candidate) - Green(rgb);
        int db = Blue(candidate) - Blue(rgb);
        int distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    return best;
}

constexpr std::array<int, 16> BuildXterm256Table() {
    std::array<int, 16> table{};
    for (int color = 0; color < 16; ++color)
        table[color] = NearestXterm256(kCgaPalette[color]);
    return table;
}
constexpr std::array<int, 16> kXterm256 = BuildXterm256Table();

// CGA colour bits are blue 1, green 2, red 4; the ANSI colour numbers have red 1, green 2, blue 4.
// The bright bit 8 selects the terminal's bright set (90-97, 100-107).
constexpr int AnsiColorNumber(uint8_t color) {
    return (color & 1) << 2 | (color & 2) | (color & 4) >> 2;
}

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
    default:
        return ' ';
    }
}

uint8_t LeftHalf(uint8_t glyph) {
    if (glyph == kLeftHalfBlock)
        return kFullBlock;
    if (glyph == kRightHalfBlock)
        return ' ';
    return glyph;
}

bool Contains(const char* text, const char* word) {
    return text != nullptr && std::strstr(text, word) != nullptr;
}

} // namespace

ColorMode DetectColorMode(const char* colorterm, const char* term) {
    if (colorterm != nullptr) {
        std::string_view value(colorterm);
        if (value == "truecolor" || value == "24bit")
            return ColorMode::TrueColor;
    }
    // Terminfo names a terminal with direct colour "-direct" (xterm-direct, foot-direct).
    if (Contains(term, "-direct"))
        return ColorMode::TrueColor;
    if (Contains(term, "256color"))
        return ColorMode::Palette256;
    return ColorMode::Basic16;
}

TermRenderer::Look TermRenderer::Resolve(const TextScreen& screen, uint8_t character,
                                         uint8_t attribute, bool blink_on) const {
    Look look;
    if (!screen.video_enabled) {
        look.foreground = kBlack;
        look.background = kBlack;
        return look;
    }
    bool bit7 = (attribute & 0x80) != 0;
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
    // A glyph drawn in its own background colour looks blank: one look for all of them means
    // fewer changes to send (a blinking cell off, hidden text).
    if (look.foreground == look.background) {
        look.glyph = ' ';
        look.underline = false;
    }
    return look;
}

std::string TermRenderer::Render(const TextScreen& screen, int term_columns, int term_rows,
                                 bool blink_on) {
    assert(screen.cells != nullptr);
    std::string out;
    if (term_columns <= 0 || term_rows <= 0) {
        valid_ = false;
        return out;
    }
    int cell_width = screen.columns <= 40 && screen.columns * 2 <= term_columns ? 2 : 1;
    int visible_columns = std::min<int>(screen.columns, term_columns / cell_width);
    int visible_rows = std::min<int>(screen.rows, term_rows);
    bool redraw = !valid_ || term_columns != term_columns_ || term_rows != term_rows_ ||
                  screen.columns != screen_columns_ || visible_rows != visible_rows_ ||
                  cell_width != cell_width_;
    if (redraw) {
        // The area around the screen is cleared in the terminal's default colours.
        out += "\x1b[0m\x1b[2J";
        pen_ = Pen{};
        cursor_row_ = -1;
        cursor_column_ = -1;
        valid_ = true;
        term_columns_ = term_columns;
        term_rows_ = term_rows;
        screen_columns_ = screen.columns;
        visible_rows_ = visible_rows;
        cell_width_ = cell_width;
        shown_.assign(static_cast<size_t>(visible_columns) * visible_rows, Look{});
    }
    for (int row = 0; row < visible_rows; ++row) {
        for (int column = 0; column < visible_columns; ++column) {
            const uint8_t* cell = screen.cells + 2 * (row * screen.columns + column);
            Look look = Resolve(screen, cell[0], cell[1], blink_on);
            Look& shown = shown_[static_cast<size_t>(row) * visible_columns + column];
            if (redraw || look != shown) {
                DrawCell(out, row, column, look);
                shown = look;
            }
        }
    }

    bool show_cursor = screen.video_enabled && screen.cursor_visible() &&
                       screen.cursor_row < visible_rows && screen.cursor_column < visible_columns;
    if (show_cursor) {
        MoveTo(out, screen.cursor_row, screen.cursor_column * cell_width);
        if (redraw || !cursor_shown_)
            out += "\x1b[?25h";
    } else if (redraw || cursor_shown_) {
        out += "\x1b[?25l";
    }
    cursor_shown_ = show_cursor;
    return out;
}

void TermRenderer::DrawCell(std::string& out, int row, int column, const Look& look) {
    int term_column = column * cell_width_;
    MoveTo(out, row, term_column);
    SetPen(out, look);
    if (cell_width_ == 2) {
        out += Cp437ToUtf8(LeftHalf(look.glyph));
        out += Cp437ToUtf8(RightHalf(look.glyph));
    } else {
        out += Cp437ToUtf8(look.glyph);
    }
    // After the last column the terminal holds a wrap pending; that position (one past the edge)
    // is never a target, so the next cell always moves the cursor first.
    cursor_column_ = term_column + cell_width_;
}

void TermRenderer::MoveTo(std::string& out, int row, int column) {
    if (row == cursor_row_ && column == cursor_column_)
        return;
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
    cursor_row_ = row;
    cursor_column_ = column;
}

void TermRenderer::SetPen(std::string& out, const Look& look) {
    std::string parameters;
    auto next = [&parameters]() -> std::string& {
        if (!parameters.empty())
            parameters += ';';
        return parameters;
    };
    if (pen_.foreground != look.foreground) {
        AppendColor(next(), Layer::Foreground, look.foreground);
        pen_.foreground = look.foreground;
    }
    if (pen_.background != look.background) {
        AppendColor(next(), Layer::Background, look.background);
        pen_.background = look.background;
    }
    if (pen_.underline != look.underline) {
        next() += look.underline ? "4" : "24";
        pen_.underline = look.underline;
    }
    if (parameters.empty())
        return;
    out += "\x1b[";
    out += parameters;
    out += 'm';
}

void TermRenderer::AppendColor(std::string& out, Layer layer, uint8_t color) const {
    bool foreground = layer == Layer::Foreground;
    switch (mode_) {
    case ColorMode::TrueColor: {
        uint32_t rgb = kCgaPalette[color];
        out += foreground ? "38;2;" : "48;2;";
        AppendNumber(out, Red(rgb));
        out += ';';
        AppendNumber(out, Green(rgb));
        out += ';';
        AppendNumber(out, Blue(rgb));
        break;
    }
    case ColorMode::Palette256:
        out += foreground ? "38;5;" : "48;5;";
        AppendNumber(out, kXterm256[color]);
        break;
    case ColorMode::Basic16: {
        int base = (color & 8) != 0 ? (foreground ? 90 : 100) : (foreground ? 30 : 40);
        AppendNumber(out, base + AnsiColorNumber(color));
        break;
    }
    }
}

} // namespace pc
