// Draws a TextScreen on a host terminal with ANSI/VT control sequences.
//
// The screen sits at the terminal's top left corner. A cell of a 40-column mode takes two
// terminal columns when the terminal is wide enough, which keeps the shape of the picture; the
// second column continues the glyph where the character ROM would (horizontal lines and blocks),
// so boxes stay closed and half blocks keep their halves. What does not fit is cropped: nothing
// is ever written past the last column, so the terminal never wraps or scrolls.
//
// Each call sends only what differs from what the terminal already shows, as this renderer left
// it: the cells whose appearance changed, cursor moves only where the next cell is not where the
// terminal's cursor already is, colours only when they change. A new terminal size redraws
// everything by itself; after anyone else wrote to the terminal, call Invalidate().
#pragma once

#include "pc/chips/text_screen.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

enum class ColorMode : uint8_t {
    TrueColor,  // SGR 38;2 / 48;2: the CGA colours exactly
    Palette256, // SGR 38;5 / 48;5: the nearest colours of the xterm 6x6x6 cube and grey ramp
    Basic16,    // SGR 30-37, 90-97 / 40-47, 100-107: the terminal's own sixteen colours
};

// From the COLORTERM and TERM environment variables (either may be null).
ColorMode DetectColorMode(const char* colorterm, const char* term);

class TermRenderer {
  public:
    explicit TermRenderer(ColorMode mode) : mode_(mode) {}

    // The bytes of one refresh, to be written in one piece; empty when the terminal already shows
    // this screen. `blink_on` is the phase of the blink: false hides blinking characters.
    std::string Render(const TextScreen& screen, int term_columns, int term_rows, bool blink_on);

    // Forgets what the terminal shows: the next Render clears it and draws everything.
    void Invalidate() { valid_ = false; }

  private:
    // A cell as it looks, after attributes, blinking and blanking are resolved.
    struct Look {
        uint8_t glyph = ' ';
        uint8_t foreground = 7; // CGA colour index
        uint8_t background = 0;
        bool underline = false;
        bool operator==(const Look&) const = default;
    };
    // Colours and underline as the terminal currently has them set; -1: the terminal's default.
    struct Pen {
        int foreground = -1;
        int background = -1;
        bool underline = false;
    };

    Look Resolve(const TextScreen& screen, uint8_t character, uint8_t attribute,
                 bool blink_on) const;
    void DrawCell(std::string& out, int row, int column, const Look& look);
    void SetPen(std::string& out, const Look& look);
    enum class Layer : uint8_t { Foreground, Background };
    void AppendColor(std::string& out, Layer layer, uint8_t color) const;
    void MoveTo(std::string& out, int row, int column);

    ColorMode mode_;
    bool valid_ = false;
    // The layout the terminal shows; any change of it redraws everything.
    int term_columns_ = 0;
    int term_rows_ = 0;
    int screen_columns_ = 0;
    int visible_rows_ = 0;
    int cell_width_ = 1;
    std::vector<Look> shown_; // visible_rows_ * visible_columns_ cells, as the terminal has them
    Pen pen_;
    // Where the terminal's cursor stands (0-based); -1 when unknown.
    int cursor_row_ = -1;
    int cursor_column_ = -1;
    bool cursor_shown_ = false;
};

} // namespace pc
