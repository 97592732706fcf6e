// A terminal model for the renderer's tests, and a screen a test can write into.
#pragma once

#include "pc/chips/text_screen.h"
#include "pc/host/term_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {

// A small terminal that understands the sequences a renderer may send, and records anything that
// would wrap, scroll or is not understood, so a test sees what a user would see.
class FakeTerminal {
  public:
    // One column of the grid. The glyph is the UTF-8 text of one character, or empty for the right
    // half of a wide one. Equality here is strict and compares all four fields; FakeTerminal's own
    // operator== is the laxer one that ignores what cannot be seen.
    struct Cell {
        std::string glyph = " ";
        std::string foreground; // the SGR parameters that set it, "" for the default
        std::string background;
        bool underline = false;
        bool operator==(const Cell&) const = default;
    };

    FakeTerminal(int columns, int rows)
        : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns) * rows) {}

    // Takes one step a character or sequence, each helper returning the index to go on from.
    // Cursor, colours and palette last from one call to the next, but a sequence cut between two
    // calls is not joined: its first half is reported as a problem.
    void Apply(const std::string& bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == 0x1B) {
                i = ApplySequence(bytes, i);
            } else if (byte < 0x20 || byte == 0x7F) {
                // Line feeds and carriage returns land here too: they are recorded and move
                // nothing, so a renderer has to place the cursor with sequences.
                Problem("control byte " + std::to_string(byte));
                ++i;
            } else {
                // The lead byte of a UTF-8 character tells its length: 0xE2 is below 0xF0, so
                // three bytes are taken together and fill one cell.
                size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
                Print(bytes.substr(i, length));
                i += length;
            }
        }
    }

    // The sixteen palette entries as 0xRRGGBB: xterm's defaults until OSC 4 changes them, OSC
    // 104 puts an entry back to its default.
    using Palette = std::array<uint32_t, 16>;
    static constexpr Palette kDefaultPalette = {
        0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    const Palette& palette() const { return palette_; }
    // Leaves set_by_program_ as it was, so under Tmux33 a query of an entry changed this way still
    // gets no answer.
    void set_palette(const Palette& palette) { palette_ = palette; }
    // What the terminal answers to the questions it was sent (OSC 4 queries, DA1), in order.
    const std::string& answers() const { return answers_; }
    // How it answers a query of a palette entry.
    enum class Answering {
        Xterm,  // every entry, "4;n;rgb:rrrr/gggg/bbbb", ended as the query was
        Tmux33, // only entries a program set, and without the entry's number
        Silent, // never (device attributes only)
    };
    void set_answering(Answering answering) { answering_ = answering; }

    // The colour a cell's SGR colour shows in, through the palette for the sixteen colours.
    uint32_t Shown(const std::string& sgr, bool foreground) const {
        // A cell in the default colours shows as entry 7 on entry 0.
        if (sgr.empty())
            return foreground ? palette_[7] : palette_[0];
        int n = std::stoi(sgr);
        // The bright colours are the upper eight entries: foreground "91" gives 91 - 90 + 8 = 9,
        // background "107" gives 107 - 100 + 8 = 15.
        if (n >= 90)
            return palette_[static_cast<size_t>(n - (foreground ? 90 : 100) + 8)];
        if (n >= 30 && n <= 47)
            return palette_[static_cast<size_t>(n - (foreground ? 30 : 40))];
        // The top byte is set, so this equals no 0xRRGGBB value, not even black.
        return 0xFF000000; // not one of the sixteen
    }

    // Row and column count from 0 and are not checked against the size.
    const Cell& at(int row, int column) const { return cells_[row * columns_ + column]; }
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    const std::vector<std::string>& problems() const { return problems_; }
    // What a user sees: the foreground of a blank cell does not show.
    bool operator==(const FakeTerminal& other) const {
        // Works on a copy, so the stored cells keep their foreground. An underlined blank keeps it
        // here too, since the line is drawn in that colour. A no-break space still differs from a
        // plain space, as the glyph itself is compared.
        auto seen = [](Cell cell) {
            if ((cell.glyph == " " || cell.glyph == "\xC2\xA0") && !cell.underline)
                cell.foreground.clear();
            return cell;
        };
        // Both terminals need the same size, because the other's cells are indexed by this one's
        // count. Cursor, palette and problems take no part, and colours are compared as SGR text,
        // not as the shade they show in.
        for (size_t i = 0; i < cells_.size(); ++i)
            if (!(seen(cells_[i]) == seen(other.cells_[i])))
                return false;
        return true;
    }

  private:
    // Only records: the caller carries on, so one run can collect several problems.
    void Problem(std::string what) { problems_.push_back(std::move(what)); }

    // Full-width forms take two columns; the right one is left with an empty glyph.
    static bool IsWide(const std::string& glyph) {
        // The range is U+FF01 (EF BC 81) to U+FF60 (EF BD A0). The half-width forms that start at
        // U+FF61 take one column.
        return glyph.size() == 3 && glyph[0] == '\xEF' &&
               ((glyph[1] == '\xBC' && static_cast<uint8_t>(glyph[2]) >= 0x81) ||
                (glyph[1] == '\xBD' && static_cast<uint8_t>(glyph[2]) <= 0xA0));
    }

    // Writing over either half of a wide glyph blanks its other half, as terminals do.
    void Put(int column, const Cell& cell) {
        // The neighbours are mended before the target is overwritten, because its old glyph tells
        // which half it was. For a wide glyph Print calls this twice: the first call has already
        // turned an old right half in the next column into a space, so the second does not take
        // the new left half for a broken one and blank it.
        Cell& target = cells_[row_ * columns_ + column];
        if (target.glyph.empty() && column > 0)
            cells_[row_ * columns_ + column - 1].glyph = " ";
        if (column + 1 < columns_ && cells_[row_ * columns_ + column + 1].glyph.empty())
            cells_[row_ * columns_ + column + 1].glyph = " ";
        target = cell;
    }

    void Print(const std::string& glyph) {
        int width = IsWide(glyph) ? 2 : 1;
        // A wide glyph needs both its columns in the row, so in the last column it is refused. A
        // refused glyph is dropped and the cursor stays.
        if (wrap_pending_ || column_ + width > columns_ || row_ >= rows_) {
            Problem("printed past the edge: " + glyph);
            return;
        }
        Put(column_, {glyph, foreground_, background_, underline_});
        if (width == 2)
            Put(column_ + 1, {"", foreground_, background_, underline_});
        column_ += width;
        // A full row leaves the cursor on its last column with the wrap put off, so the bottom
        // right cell can be written without a scroll. With 80 columns, printing in column 79 keeps
        // column_ at 79; another glyph is then a problem until a cursor move clears the flag.
        if (column_ == columns_) {
            column_ = columns_ - 1;
            wrap_pending_ = true;
        }
    }

    // Handles an OSC string whose ESC is at `start`, and returns the index after its terminator,
    // which may be BEL or ESC backslash.
    size_t ApplyControlString(const std::string& bytes, size_t start) {
        size_t bell = bytes.find('\a', start);
        size_t string_end = bytes.find("\x1b\\", start);
        // npos is the largest size_t, so min picks the terminator that was found, or the earlier
        // of two.
        size_t end = std::min(bell, string_end);
        if (end == std::string::npos) {
            Problem("unfinished control string");
            return bytes.size();
        }
        std::string ending = end == bell ? "\a" : "\x1b\\";
        std::vector<std::string> fields;
        std::string body = bytes.substr(start + 2, end - start - 2);
        // Splits at semicolons: "4;1;?" gives "4", "1" and "?". An empty body still gives one
        // empty field, so fields[0] exists below.
        for (size_t at = 0;;) {
            size_t separator = body.find(';', at);
            fields.push_back(body.substr(at, separator - at));
            if (separator == std::string::npos)
                break;
            at = separator + 1;
        }
        // An odd count means the "4" is followed by whole pairs of entry and colour; five fields
        // set or query two entries.
        if (fields[0] == "4" && fields.size() % 2 == 1) {
            for (size_t i = 1; i + 1 < fields.size(); i += 2)
                PaletteEntry(Index(fields[i]), fields[i + 1], ending);
        } else if (fields[0] == "104" && fields.size() == 2 && Index(fields[1]) >= 0) {
            // Only the form with one entry number is taken; a bare 104 falls through to the
            // problem below. Clearing the flag makes Tmux33 silent about this entry again.
            size_t index = static_cast<size_t>(Index(fields[1]));
            palette_[index] = kDefaultPalette[index];
            set_by_program_[index] = false;
        } else {
            Problem("unknown control string " + body);
        }
        return end + ending.size();
    }

    // Gives -1 for anything but a decimal number from 0 to 15. The limit of two digits also keeps
    // stoi from overflowing.
    static int Index(const std::string& field) {
        if (field.empty() || field.size() > 2 ||
            field.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        int index = std::stoi(field);
        return index < 16 ? index : -1;
    }

    void PaletteEntry(int index, const std::string& color, const std::string& ending) {
        if (index < 0) {
            Problem("palette entry out of range");
            return;
        }
        size_t entry = static_cast<size_t>(index);
        if (color == "?") {
            if (answering_ == Answering::Silent ||
                (answering_ == Answering::Tmux33 && !set_by_program_[entry]))
                return;
            uint32_t rgb = palette_[entry];
            char text[40];
            // Each 8-bit channel is written twice to make four digits: 0xCD0000 becomes
            // rgb:cdcd/0000/0000.
            std::snprintf(text, sizeof text, "rgb:%02x%02x/%02x%02x/%02x%02x", rgb >> 16 & 0xFF,
                          rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF,
                          rgb & 0xFF);
            answers_ += "\x1b]4;";
            if (answering_ == Answering::Xterm)
                answers_ += std::to_string(index) + ";";
            answers_ += text + ending;
            return;
        }
        unsigned r = 0, g = 0, b = 0;
        // Filled by %n with the number of characters read. Comparing it with the whole size
        // rejects trailing text, which the count of three channels alone would let through.
        int length = 0;
        // Two or four hex digits a channel, as terminals take them.
        if (std::sscanf(color.c_str(), "rgb:%x/%x/%x%n", &r, &g, &b, &length) != 3 ||
            static_cast<size_t>(length) != color.size()) {
            Problem("not a colour: " + color);
            return;
        }
        // The first channel starts after the four characters of "rgb:", so the first slash tells
        // its width, which is taken for all three. In rgb:cdcd/0000/0000 the slash is at 8, giving
        // 4 digits, and 0xCDCD is shifted down to 0xCD.
        size_t digits = color.find('/') - 4;
        if (digits == 4) {
            r >>= 8;
            g >>= 8;
            b >>= 8;
        }
        palette_[entry] = r << 16 | g << 8 | b;
        set_by_program_[entry] = true;
    }

    size_t ApplySequence(const std::string& bytes, size_t start) {
        if (start + 1 < bytes.size() && bytes[start + 1] == ']')
            return ApplyControlString(bytes, start);
        if (start + 1 >= bytes.size() || bytes[start + 1] != '[') {
            Problem("not a control sequence");
            // Skips the ESC alone; what follows it is then applied as ordinary bytes.
            return start + 1;
        }
        size_t end = start + 2;
        // Parameters run up to the first byte from 0x40 to 0x7E, which names the command.
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E))
            ++end;
        if (end == bytes.size()) {
            Problem("unfinished sequence");
            return end;
        }
        std::string parameters = bytes.substr(start + 2, end - start - 2);
        char final_byte = bytes[end];
        std::vector<int> numbers = Numbers(parameters);
        if (final_byte == 'H') {
            // The sequence counts from 1 and the model from 0, with a missing number meaning 1:
            // "5;10H" goes to row 4, column 9, and a bare "H" to the top left.
            row_ = (numbers.size() > 0 ? numbers[0] : 1) - 1;
            column_ = (numbers.size() > 1 ? numbers[1] : 1) - 1;
            wrap_pending_ = false;
        } else if (final_byte == 'J' && parameters == "2") {
            // The cleared cells take the current background, so the colour set before the clear
            // matters. The cursor does not move.
            for (Cell& cell : cells_)
                cell = Cell{" ", "", background_, false};
        } else if (final_byte == 'm') {
            ApplySgr(numbers);
        } else if (parameters == "?25" && (final_byte == 'h' || final_byte == 'l')) {
            cursor_visible_ = final_byte == 'h';
        } else if (parameters.empty() && final_byte == 'c') {
            // Answered whatever answering_ says. Answers are appended as queries arrive, so when
            // this query is sent last its reply ends the list even if no palette query was
            // answered.
            answers_ += "\x1b[?64;1;2;6;22c";
        } else {
            Problem("unknown sequence " + parameters + final_byte);
        }
        return end + 1;
    }

    static std::vector<int> Numbers(const std::string& parameters) {
        std::vector<int> numbers;
        // Private parameters such as "?25" are matched as text by the caller.
        if (parameters.empty() || parameters[0] == '?')
            return numbers;
        size_t position = 0;
        while (position <= parameters.size()) {
            size_t end = parameters.find(';', position);
            if (end == std::string::npos)
                end = parameters.size();
            // The leading "0" turns an empty field into 0, where stoi would throw: "1;;4" gives 1,
            // 0, 4. The loop's <= lets an empty field at the end count as well.
            numbers.push_back(std::stoi("0" + parameters.substr(position, end - position)));
            position = end + 1;
        }
        return numbers;
    }

    // Changes the colours and underline that later glyphs are printed with; cells already written
    // keep theirs. Attributes without a branch here, bold among them, are reported.
    void ApplySgr(const std::vector<int>& numbers) {
        if (numbers.empty()) {
            foreground_ = background_ = "";
            underline_ = false;
        }
        for (size_t i = 0; i < numbers.size(); ++i) {
            int n = numbers[i];
            if (n == 0) {
                foreground_ = background_ = "";
                underline_ = false;
            } else if (n == 4 || n == 24) {
                underline_ = n == 4;
            } else if (n == 39 || n == 49) {
                (n == 39 ? foreground_ : background_) = "";
            } else if (n == 38 || n == 48) {
                // A colour given after 38 or 48 takes four more numbers in the "2;r;g;b" form and
                // two otherwise. "38;5;12" is stored whole and i moves on by 2; without that the 5
                // and the 12 would be read as codes of their own.
                size_t count = i + 1 < numbers.size() && numbers[i + 1] == 2 ? 4 : 2;
                std::string color = std::to_string(n);
                for (size_t k = 1; k <= count && i + k < numbers.size(); ++k)
                    color += ";" + std::to_string(numbers[i + k]);
                (n == 38 ? foreground_ : background_) = color;
                i += count;
            } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
                foreground_ = std::to_string(n);
            } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
                background_ = std::to_string(n);
            } else {
                Problem("unknown SGR " + std::to_string(n));
            }
        }
    }

    int columns_;
    int rows_;
    std::vector<Cell> cells_;
    int row_ = 0;
    int column_ = 0;
    // Set when the last column of a row was just filled; only a cursor move (H) clears it.
    bool wrap_pending_ = false;
    bool cursor_visible_ = true;
    std::string foreground_;
    std::string background_;
    bool underline_ = false;
    std::vector<std::string> problems_;
    Palette palette_ = kDefaultPalette;
    // True from an OSC 4 that sets the entry until an OSC 104 resets it. Read only when answering
    // as Tmux33.
    std::array<bool, 16> set_by_program_{};
    Answering answering_ = Answering::Xterm;
    std::string answers_;
};

// A screen the test owns, filled with spaces in light grey on black.
struct Screen {
    Screen(int columns, int rows) : cells(static_cast<size_t>(columns) * rows * 2) {
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
        text.columns = static_cast<uint8_t>(columns);
        text.rows = static_cast<uint8_t>(rows);
        text.video_mode = columns == 40 ? 1 : 3;
        text.cursor_start = 0x20; // hidden unless a test shows it
        text.cells = cells.data();
    }
    // Not checked against the size. With 40 columns, row 1 and column 2 are at byte 2 * (40 + 2) =
    // 84, the attribute right after.
    void Put(int row, int column, uint8_t character, uint8_t attribute) {
        size_t at = 2 * (static_cast<size_t>(row) * text.columns + column);
        cells[at] = character;
        cells[at + 1] = attribute;
    }
    // Writes one cell a byte, so UTF-8 is not decoded. Text longer than its row runs on into the
    // next.
    void Write(int row, int column, const std::string& characters, uint8_t attribute) {
        for (size_t i = 0; i < characters.size(); ++i)
            Put(row, column + static_cast<int>(i), static_cast<uint8_t>(characters[i]), attribute);
    }
    const TextScreen& operator*() {
        // Set again on each use, since a copied Screen would otherwise still point into the cells
        // of the one it was copied from.
        text.cells = cells.data();
        return text;
    }

    std::vector<uint8_t> cells;
    TextScreen text;
};

// Each call starts with a blank terminal, so what the test sees comes from this one Render alone.
inline FakeTerminal Show(TermRenderer& renderer, Screen& screen, int columns, int rows,
                         bool blink_on = true) {
    FakeTerminal terminal(columns, rows);
    terminal.Apply(renderer.Render(*screen, columns, rows, blink_on));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
    return terminal;
}

} // namespace pc
