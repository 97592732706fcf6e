/*
 * Turns UTF-8 terminal text into a 40x25 grid of character and attribute bytes, starting from a
 * screen of blanks. One pass over the text sends each position down one of three paths: an escape
 * sequence changes the pen, a line feed or carriage return moves the position, and anything else
 * is decoded to a code point and drawn as a code page 437 cell. The pen is the state that joins
 * these paths: its colours last across characters and lines until another SGR sequence changes
 * them. Text beyond the grid is still decoded and measured, so the result can report a wrong
 * shape.
 */
#include "bench/picture_quality/ansi_cells.h"

#include "pc/colour/colour.h"
#include "pc/host/cp437.h"

#include <algorithm>
#include <optional>

#include <unordered_map>
#include <utility>
#include <vector>

namespace quality {
namespace {

constexpr uint8_t kDefaultForeground = 7;
constexpr uint8_t kDefaultBackground = 0;

// The inverse of Cp437ToUnicode, built on the first call and shared by later ones.
const std::unordered_map<char32_t, uint8_t>& CodeOfCharacter() {
    static const std::unordered_map<char32_t, uint8_t> table = [] {
        std::unordered_map<char32_t, uint8_t> t;
        // Later codes do not replace earlier ones, so a space is 20h rather than 00h.
        t.emplace(U' ', 0x20);
        for (int code = 0; code < 256; ++code)
            t.emplace(pc::Cp437ToUnicode(static_cast<uint8_t>(code)), static_cast<uint8_t>(code));
        return t;
    }();
    return table;
}

// ANSI numbers red 1, green 2, blue 4; the CGA blue 1, green 2, red 4.
uint8_t CgaOfAnsi(int ansi) {
    // Green stays in place while bits 0 and 2 trade places: ANSI 6 (green and blue) gives 2 | 0 |
    // 1 = 3.
    return static_cast<uint8_t>((ansi & 2) | (ansi & 1) << 2 | (ansi & 4) >> 2);
}

} // namespace

namespace {

// The xterm 256-colour table: the 16 ANSI colours (taken as the CGA's), a 6x6x6 cube, 24 greys.
uint32_t RgbOf256(int index) {
    if (index < 16)
        return pc::kCgaPalette[CgaOfAnsi(index & 7) | (index & 8)];
    if (index < 232) {
        const int i = index - 16;
        // Cube levels are 0, 95, 135, 175, 215 and 255, so the first step is larger than the rest.
        // Index 208 gives i = 192, digits 5, 2, 0 and the colour FF8700h.
        const auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
        return static_cast<uint32_t>(level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6));
    }
    // Greys run from 8 at index 232 to 238 at index 255; larger indexes are held at 255.
    const int grey = 8 + 10 * (std::min(index, 255) - 232);
    return static_cast<uint32_t>(grey << 16 | grey << 8 | grey);
}

// Bold, blink and reverse are kept apart from the colours, so switching one off brings back the
// colour chosen before it.
struct Pen {
    uint8_t foreground = kDefaultForeground;
    uint8_t background = kDefaultBackground;
    bool bold = false;
    bool blink = false;
    bool reverse = false;

    // One SGR sequence's parameters, in order.
    void Apply(const std::vector<int>& codes) {
        for (size_t i = 0; i < codes.size(); ++i) {
            const int code = codes[i];
            if ((code == 38 || code == 48) && i + 1 < codes.size()) {
                // Extended colours: 5;N of the 256-colour cube, 2;R;G;B direct.
                std::optional<uint32_t> rgb;
                if (codes[i + 1] == 5 && i + 2 < codes.size()) {
                    rgb = RgbOf256(codes[i + 2]);
                    // Stops on the last parameter used; the loop's own increment then moves to the
                    // next code.
                    i += 2;
                } else if (codes[i + 1] == 2 && i + 4 < codes.size()) {
                    rgb = static_cast<uint32_t>((codes[i + 2] & 0xFF) << 16 |
                                                (codes[i + 3] & 0xFF) << 8 | (codes[i + 4] & 0xFF));
                    i += 4;
                }
                if (rgb)
                    (code == 38 ? foreground : background) = pc::NearestCgaColour(*rgb);
                continue;
            }
            ApplyOne(code);
        }
    }

    void ApplyOne(int code) {
        if (code == 0) {
            *this = Pen{};
        } else if (code == 1) {
            bold = true;
        } else if (code == 5 || code == 6) {
            blink = true;
        } else if (code == 7) {
            reverse = true;
        } else if (code == 22) {
            bold = false;
        } else if (code == 25) {
            blink = false;
        } else if (code == 27) {
            reverse = false;
        } else if (code >= 30 && code <= 37) {
            foreground = CgaOfAnsi(code - 30);
        } else if (code == 39) {
            foreground = kDefaultForeground;
        } else if (code >= 40 && code <= 47) {
            background = CgaOfAnsi(code - 40);
        } else if (code == 49) {
            background = kDefaultBackground;
        } else if (code >= 90 && code <= 97) {
            foreground = CgaOfAnsi(code - 90) | 8;
        } else if (code >= 100 && code <= 107) {
            background = CgaOfAnsi(code - 100) | 8;
        }
    }

    // Brightness is added before the swap, so under reverse a bold foreground becomes a bright
    // background. Foreground 4, background 1 and bold give 1Ch, or C1h when reversed.
    uint8_t Attribute() const {
        uint8_t fg = foreground | (bold ? 8 : 0);
        uint8_t bg = background | (blink ? 8 : 0);
        if (reverse)
            std::swap(fg, bg);
        return static_cast<uint8_t>((bg & 7) << 4 | (bg & 8) << 4 | fg);
    }
};

// The code point starting at `i`, which moves past it; U+FFFD for a malformed sequence.
char32_t NextCodePoint(std::string_view text, size_t& i) {
    // The cast keeps bytes from 80h up positive where char is signed.
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
    const uint8_t lead = byte(i++);
    if (lead < 0x80)
        return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0)
        return 0xFFFD;
    // The mask keeps the lead byte's payload bits: for E2 96 88, E2h & 0Fh = 2, and the two
    // following bytes complete 2588h.
    char32_t c = lead & (0x3F >> extra);
    for (; extra > 0; --extra) {
        // The byte that breaks a sequence is not consumed, so it is read next as the start of its
        // own character.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80)
            return 0xFFFD;
        c = c << 6 | (byte(i++) & 0x3F);
    }
    return c;
}

} // namespace

AnsiReadResult ReadAnsiCells(std::string_view text) {
    AnsiReadResult result;
    for (size_t cell = 0; cell < result.cells.size(); cell += 2) {
        result.cells[cell] = 0x20;
        result.cells[cell + 1] = Pen{}.Attribute();
    }
    Pen pen;
    int row = 0, column = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\x1b') {
            ++i;
            if (i < text.size() && text[i] == '[') {
                ++i;
                // Starting with one zero makes ESC [ m a reset, and an empty parameter counts as
                // 0.
                std::vector<int> codes{0};
                bool private_mode = false;
                while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) {
                    if (text[i] >= '0' && text[i] <= '9')
                        codes.back() = codes.back() * 10 + (text[i] - '0');
                    else if (text[i] == ';')
                        codes.push_back(0);
                    else
                        private_mode = true;
                    ++i;
                }
                // Text that ends inside a sequence yields a zero final byte, which counts as
                // unknown.
                const char final_byte = i < text.size() ? text[i++] : '\0';
                if (final_byte == 'm' && !private_mode) {
                    pen.Apply(codes);
                } else {
                    ++result.unknown_sequences;
                }
            } else {
                ++result.unknown_sequences;
                if (i < text.size())
                    ++i;
            }
            continue;
        }
        if (c == '\n') {
            ++row;
            column = 0;
            ++i;
            continue;
        }
        if (c == '\r') {
            column = 0;
            ++i;
            continue;
        }
        const char32_t code_point = NextCodePoint(text, i);
        uint8_t code = '?';
        const auto found = CodeOfCharacter().find(code_point);
        if (found != CodeOfCharacter().end())
            code = found->second;
        else
            ++result.unmapped_characters;
        if (row < kRows && column < kColumns) {
            const size_t at = static_cast<size_t>(row * kColumns + column) * 2;
            result.cells[at] = code;
            result.cells[at + 1] = pen.Attribute();
        }
        ++column;
        // Ends as one past the lowest row that received a character, so blank rows above it count
        // too.
        if (column == 1 && row + 1 > result.rows_seen)
            result.rows_seen = row + 1;
        if (column > result.widest_row)
            result.widest_row = column;
    }
    return result;
}

} // namespace quality
