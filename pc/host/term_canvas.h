// The terminal's cells as the display wants them, and the bytes that make the terminal show them.
//
// A layout (characters or a picture) fills a grid of the terminal's size with cells: a code
// point, a foreground and a background colour as 0xRRGGBB, underline. Flush() compares it with
// what the terminal shows, as this canvas left it, and sends only the cells that differ: a cursor
// move only where the next cell is not where the terminal's cursor already stands, colours only
// when they change. A wide glyph (two columns) takes its cell and the one to its right, which is
// then marked as its continuation. Nothing is ever written into the last column's wrap position
// as a target, so the terminal never wraps or scrolls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

enum class ColorMode : uint8_t {
    TrueColor,  // SGR 38;2 / 48;2: the colours exactly
    Palette256, // SGR 38;5 / 48;5: the nearest colours of the xterm 6x6x6 cube and grey ramp
    Basic16,    // SGR 30-37, 90-97 / 40-47, 100-107: the terminal's own sixteen colours, taken as
                // the sixteen CGA colours
};

struct TermCell {
    static constexpr uint32_t kDefaultColor = 0xFF000000; // the terminal's own default colour
    static constexpr char32_t kContinuation = 0xFFFFFFFF; // right half of a wide glyph

    char32_t glyph = U' ';
    uint32_t foreground = kDefaultColor;
    uint32_t background = kDefaultColor;
    bool underline = false;
    bool wide = false; // the glyph takes this column and the next
    bool operator==(const TermCell&) const = default;
};

class TermCanvas {
  public:
    explicit TermCanvas(ColorMode mode) : mode_(mode) {}

    // Starts a refresh for a terminal of this size, every cell blank in the default colours.
    void Begin(int columns, int rows);
    // Starts a refresh that keeps every cell as the last refresh set it, so a layout that knows
    // what it drew sets only the cells that changed. False, changing nothing, when the size is
    // not the last refresh's: then Begin.
    bool Continue(int columns, int rows);
    // Every cell blank again, within a refresh.
    void Clear();
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // Cells outside the terminal are ignored; a wide cell in the last column is drawn narrow.
    void Set(int row, int column, const TermCell& cell);
    // Where the terminal's cursor is to be shown; not calling it hides the cursor.
    void ShowCursor(int row, int column);

    // The bytes of this refresh, to be written in one piece; empty when nothing changed.
    std::string Flush();

    // Forgets what the terminal shows: the next Flush clears it and draws everything.
    void Invalidate() { valid_ = false; }
    // After Invalidate: the terminal's cursor is known to be hidden already.
    void AssumeCursorHidden() { cursor_known_hidden_ = true; }

  private:
    struct Pen {
        uint32_t foreground = TermCell::kDefaultColor;
        uint32_t background = TermCell::kDefaultColor;
        bool underline = false;
    };

    void Draw(std::string& out, int row, int column, const TermCell& cell);
    void SetPen(std::string& out, const TermCell& cell);
    void AppendColor(std::string& out, bool foreground, uint32_t rgb) const;
    void MoveTo(std::string& out, int row, int column);

    ColorMode mode_;
    bool valid_ = false;
    bool cursor_known_hidden_ = false;
    int columns_ = 0;
    int rows_ = 0;
    int shown_columns_ = 0;
    int shown_rows_ = 0;
    std::vector<TermCell> wanted_;
    std::vector<TermCell> shown_;
    // By row: a cell was set since the last Flush, so only those rows are compared.
    std::vector<uint8_t> rows_set_;
    int cursor_want_row_ = -1;
    int cursor_want_column_ = -1;
    Pen pen_;
    // Where the terminal's cursor stands (0-based); -1 when unknown.
    int cursor_row_ = -1;
    int cursor_column_ = -1;
    bool cursor_shown_ = false;
    size_t last_flush_bytes_ = 0;
};

// The palette entry an SGR 38;5 would use for a colour: the nearest of entries 16-255 (0-15
// follow the terminal's theme).
int NearestXterm256(uint32_t rgb);
// The nearest of the sixteen CGA colours, as their index.
int NearestCgaColor(uint32_t rgb);
// The terminal palette entry (0-7, bright 8-15) that Basic16 draws a CGA colour with: the ANSI
// order puts red in bit 0 where the adapter puts blue.
constexpr int AnsiEntryOfCgaColor(int color) {
    return (color & 8) | (color & 1) << 2 | (color & 2) | (color & 4) >> 2;
}

} // namespace pc
