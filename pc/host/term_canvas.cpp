/*
 * Turns a grid of wanted cells into the shortest run of escape sequences this canvas knows how to
 * send. A refresh opens with Begin() or Continue(), fills wanted_ through Set(), and ends with
 * Flush(), which compares it with shown_, the record of what was sent before. Draw() then emits a
 * cell through MoveTo(), SetPen() and AppendUtf8(). The tracked cursor and pen_ must match the
 * terminal's real state, because bytes are left out on their word; other output to the terminal
 * calls for Invalidate().
 */
#include "pc/host/term_canvas.h"

#include "pc/colour/colour.h"

#include <array>
#include <cassert>

namespace pc {
namespace {

constexpr int Red(uint32_t rgb) {
    return static_cast<int>(rgb >> 16 & 0xFF);
}
constexpr int Green(uint32_t rgb) {
    return static_cast<int>(rgb >> 8 & 0xFF);
}
constexpr int Blue(uint32_t rgb) {
    return static_cast<int>(rgb & 0xFF);
}

// Squared distance over the three channels, at most 3 * 255 * 255 = 195075, so it fits an int. The
// top byte is ignored, which would make kDefaultColor count as black; AppendColor() handles that
// value before any matching.
constexpr int Distance(uint32_t a, uint32_t b) {
    int dr = Red(a) - Red(b);
    int dg = Green(a) - Green(b);
    int db = Blue(a) - Blue(b);
    return dr * dr + dg * dg + db * db;
}

constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

constexpr int NearestCubeLevel(int value) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        int d = kCubeLevels[i] - value;
        int b = kCubeLevels[best] - value;
        // Strictly nearer, so a tie keeps the lower level: 115 is 20 away from both 95 and 135 and
        // gives index 1.
        if (d * d < b * b)
            best = i;
    }
    return best;
}

// Takes a palette entry from 232 to 255, giving greys from 8 to 238 in steps of 10.
constexpr uint32_t Grey(int index) {
    auto level = static_cast<uint32_t>(8 + 10 * (index - 232));
    return level << 16 | level << 8 | level;
}

// The decimal digits of 0-255, the numbers of colour channels and most cursor positions: a
// refresh of a picture writes tens of thousands of them.
struct SmallNumber {
    char digits[3];
    uint8_t length;
};
constexpr std::array<SmallNumber, 256> kSmallNumbers = [] {
    std::array<SmallNumber, 256> numbers{};
    for (int value = 0; value < 256; ++value) {
        SmallNumber& number = numbers[static_cast<size_t>(value)];
        if (value >= 100)
            number.digits[number.length++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            number.digits[number.length++] = static_cast<char>('0' + value / 10 % 10);
        // Appended without a condition, so that 0 still gets one digit.
        number.digits[number.length++] = static_cast<char>('0' + value % 10);
    }
    return numbers;
}();

// Expects a value that is not negative. From 256 up the digits are produced last first and then
// copied backwards: 300 is collected as 0, 0, 3.
void AppendNumber(std::string& out, int value) {
    if (value >= 0 && value < 256) {
        const SmallNumber& number = kSmallNumbers[static_cast<size_t>(value)];
        out.append(number.digits, number.length);
        return;
    }
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        out += digits[--count];
}

// Encodes without checking the code point, so kContinuation must not get here; Flush() swaps it
// for a space. U+2500 becomes E2 94 80.
void AppendUtf8(std::string& out, char32_t c) {
    char bytes[4];
    size_t length = 0;
    if (c < 0x80) {
        bytes[length++] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[length++] = static_cast<char>(0xC0 | c >> 6);
        bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[length++] = static_cast<char>(0xE0 | c >> 12);
        bytes[length++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes[length++] = static_cast<char>(0xF0 | c >> 18);
        bytes[length++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes[length++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.append(bytes, length);
}

// An underlined space does not count, since its line is drawn in the foreground colour.
bool IsBlank(const TermCell& cell) {
    return cell.glyph == U' ' && !cell.underline;
}

} // namespace

int NearestXterm256(uint32_t rgb) {
    // The nearest cube colour is the nearest level in each channel; the grey ramp may be nearer.
    int r = NearestCubeLevel(Red(rgb));
    int g = NearestCubeLevel(Green(rgb));
    int b = NearestCubeLevel(Blue(rgb));
    // 0x808080 has level index 2 in each channel, so the cube offers 16 + 72 + 12 + 2 = 102 at
    // distance 3 * 7 * 7 = 147. Grey entry 244 is exactly 128 and wins with distance 0.
    int best = 16 + 36 * r + 6 * g + b;
    auto cube = static_cast<uint32_t>(kCubeLevels[r] << 16 | kCubeLevels[g] << 8 | kCubeLevels[b]);
    int best_distance = Distance(cube, rgb);
    for (int index = 232; index < 256; ++index) {
        int distance = Distance(Grey(index), rgb);
        if (distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    return best;
}

int NearestCgaColor(uint32_t rgb) {
    int best = 0;
    for (int color = 1; color < 16; ++color) {
        if (Distance(kCgaPalette[color], rgb) < Distance(kCgaPalette[best], rgb))
            best = color;
    }
    return best;
}

// Leaves shown_ alone, so at an unchanged size Flush() still sends only differences although every
// cell was reset.
void TermCanvas::Begin(int columns, int rows) {
    assert(columns > 0 && rows > 0);
    columns_ = columns;
    rows_ = rows;
    Clear();
    cursor_want_row_ = -1;
    cursor_want_column_ = -1;
}

bool TermCanvas::Continue(int columns, int rows) {
    if (columns != columns_ || rows != rows_ ||
        wanted_.size() != static_cast<size_t>(columns) * rows)
        return false;
    cursor_want_row_ = -1;
    cursor_want_column_ = -1;
    return true;
}

// Every row is marked, because the terminal may still show old text where the grid is now blank.
void TermCanvas::Clear() {
    wanted_.assign(static_cast<size_t>(columns_) * rows_, TermCell{});
    rows_set_.assign(static_cast<size_t>(rows_), 1);
}

void TermCanvas::Set(int row, int column, const TermCell& cell) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_)
        return;
    rows_set_[static_cast<size_t>(row)] = 1;
    TermCell& target = wanted_[static_cast<size_t>(row) * columns_ + column];
    target = cell;
    // A blank shows no foreground: one look for every blank means fewer changes to send.
    if (IsBlank(cell))
        target.foreground = TermCell::kDefaultColor;
    if (!cell.wide)
        return;
    // There is no column for the right half here; index column + 1 would land in the next row or
    // past the grid. Flush() relies on this when it reads the cell to the right of a wide one.
    if (column + 1 >= columns_) {
        target.wide = false;
        return;
    }
    TermCell& right = wanted_[static_cast<size_t>(row) * columns_ + column + 1];
    right = cell;
    right.glyph = TermCell::kContinuation;
    right.wide = false;
}

void TermCanvas::ShowCursor(int row, int column) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_)
        return;
    cursor_want_row_ = row;
    cursor_want_column_ = column;
}

std::string TermCanvas::Flush() {
    std::string out;
    // Refreshes of one display are of a size: one allocation, not a dozen growing ones.
    out.reserve(last_flush_bytes_);
    // shown_ can be trusted only while it is valid and has the same dimensions as the wanted grid.
    bool redraw = !valid_ || columns_ != shown_columns_ || rows_ != shown_rows_;
    bool cursor_hidden_already = cursor_known_hidden_;
    // The knowledge holds for one Flush() only.
    cursor_known_hidden_ = false;
    if (redraw) {
        // The whole terminal is cleared in its default colours; only other cells are drawn.
        out += "\x1b[0m\x1b[2J";
        // Matches the attribute reset just sent. The cursor's place is taken as unknown, so the
        // first cell drawn sends a full move.
        pen_ = Pen{};
        cursor_row_ = -1;
        cursor_column_ = -1;
        valid_ = true;
        shown_columns_ = columns_;
        shown_rows_ = rows_;
        shown_.assign(wanted_.size(), TermCell{});
    }
    for (int row = 0; row < rows_; ++row) {
        // A row no cell was set in since the last refresh is as the terminal shows it.
        if (!redraw && !rows_set_[static_cast<size_t>(row)])
            continue;
        rows_set_[static_cast<size_t>(row)] = 0;
        size_t line = static_cast<size_t>(row) * columns_;
        for (int column = 0; column < columns_; ++column) {
            const TermCell& want = wanted_[line + column];
            TermCell& shown = shown_[line + column];
            if (want.glyph == TermCell::kContinuation) {
                // Drawn with its left half; a stray one (its left half overwritten) is a blank.
                if (column > 0 && wanted_[line + column - 1].wide)
                    continue;
            }
            if (want.wide) {
                // Both halves are compared and recorded together, since the one glyph covers them
                // both.
                TermCell& shown_right = shown_[line + column + 1];
                if (want == shown && wanted_[line + column + 1] == shown_right)
                    continue;
                Draw(out, row, column, want);
                shown = want;
                shown_right = wanted_[line + column + 1];
                continue;
            }
            if (want == shown)
                continue;
            if (want.glyph == TermCell::kContinuation) {
                TermCell blank = want;
                blank.glyph = U' ';
                Draw(out, row, column, blank);
            } else {
                Draw(out, row, column, want);
            }
            // Records the wanted cell, not the blank drawn for a stray half, so the next
            // comparison finds them equal.
            shown = want;
        }
    }

    bool show_cursor = cursor_want_row_ >= 0;
    // Comes after the cells, as drawing them moves the cursor. On a redraw cursor_shown_ is not
    // relied on: the show or hide sequence is sent again, except a hide that is known to be in
    // effect.
    if (show_cursor) {
        MoveTo(out, cursor_want_row_, cursor_want_column_);
        if (redraw || !cursor_shown_)
            out += "\x1b[?25h";
    } else if ((redraw && !cursor_hidden_already) || (!redraw && cursor_shown_)) {
        out += "\x1b[?25l";
    }
    cursor_shown_ = show_cursor;
    last_flush_bytes_ = out.size();
    return out;
}

// A cell drawn at column 5 leaves the cursor at 6, so a neighbour drawn next needs no move.
void TermCanvas::Draw(std::string& out, int row, int column, const TermCell& cell) {
    MoveTo(out, row, column);
    SetPen(out, cell);
    AppendUtf8(out, cell.glyph);
    // After the last column the terminal holds a wrap pending; that position (one past the edge)
    // is never a target, so the next cell always moves the cursor first.
    cursor_column_ = column + (cell.wide ? 2 : 1);
}

// Positions are 0-based here and 1-based in the sequence: row 0, column 9 is sent as 1;10.
void TermCanvas::MoveTo(std::string& out, int row, int column) {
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

// Gathers all changes in one sequence; red text with underline from the default pen gives
// 38;2;255;0;0;4 in TrueColor.
void TermCanvas::SetPen(std::string& out, const TermCell& cell) {
    size_t start = out.size();
    out += "\x1b[";
    size_t parameters = out.size();
    auto separate = [&] {
        if (out.size() > parameters)
            out += ';';
    };
    // A blank neither sends its foreground nor records it, so pen_ keeps the colour the terminal
    // really has.
    if (!IsBlank(cell) && pen_.foreground != cell.foreground) {
        separate();
        AppendColor(out, true, cell.foreground);
        pen_.foreground = cell.foreground;
    }
    if (pen_.background != cell.background) {
        separate();
        AppendColor(out, false, cell.background);
        pen_.background = cell.background;
    }
    if (pen_.underline != cell.underline) {
        separate();
        out += cell.underline ? "4" : "24";
        pen_.underline = cell.underline;
    }
    // With no parameters the sequence would reset every attribute, so its opening is taken back.
    if (out.size() == parameters)
        out.resize(start);
    else
        out += 'm';
}

void TermCanvas::AppendColor(std::string& out, bool foreground, uint32_t rgb) const {
    if (rgb == TermCell::kDefaultColor) {
        out += foreground ? "39" : "49";
        return;
    }
    switch (mode_) {
    case ColorMode::TrueColor:
        out += foreground ? "38;2;" : "48;2;";
        AppendNumber(out, Red(rgb));
        out += ';';
        AppendNumber(out, Green(rgb));
        out += ';';
        AppendNumber(out, Blue(rgb));
        break;
    case ColorMode::Palette256:
        out += foreground ? "38;5;" : "48;5;";
        AppendNumber(out, NearestXterm256(rgb));
        break;
    case ColorMode::Basic16: {
        int color = NearestCgaColor(rgb);
        // The base already carries brightness, hence the & 7 below. CGA colour 12 has bit 3 set,
        // so the base is 90; its ANSI entry is 9, and 9 & 7 = 1 gives 91, or 101 as a background.
        int base = (color & 8) != 0 ? (foreground ? 90 : 100) : (foreground ? 30 : 40);
        AppendNumber(out, base + (AnsiEntryOfCgaColor(color) & 7));
        break;
    }
    }
}

} // namespace pc
