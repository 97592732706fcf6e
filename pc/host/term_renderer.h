// Draws a TextScreen on a host terminal with ANSI/VT control sequences, at any terminal size.
//
// Two views. Text shows characters as characters: the screen's grid centred in the terminal, a
// 40-column cell as two terminal columns when the terminal is wide enough (letters, digits and
// punctuation as their full-width forms, so words read as words; box-drawing characters, blocks
// and shades continued into the second column where the character ROM would continue them). A
// grid larger than the terminal is cropped, never wrapped. Picture shows the screen as the
// character ROM draws it, in block characters, centred at 4:3 and as large as the terminal
// allows (see term_picture.h). Auto takes text where the grid fits and the terminal is less than
// twice its size each way, and the picture otherwise, so a small terminal still shows every row
// and a large one is filled.
//
// Each call sends only what differs from what the terminal already shows, as this renderer left
// it, and nothing when the screen has not changed. A new terminal size redraws everything by
// itself; after anyone else wrote to the terminal, call Invalidate().
#pragma once

#include "pc/capture/rom_font.h"
#include "pc/chips/text_screen.h"
#include "pc/host/term_canvas.h"
#include "pc/host/term_picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

enum class TermView : uint8_t { Auto, Text, Picture };

// The view Auto takes for this screen on a terminal of this size.
TermView ChooseView(TermView wanted, const TextScreen& screen, int term_columns, int term_rows);

class TermRenderer {
  public:
    // The picture view draws glyphs from `font`, or from their shapes when it is null.
    explicit TermRenderer(ColorMode mode, TermView view = TermView::Text,
                          const RomFont* font = nullptr, BlockSet blocks = BlockSet::Quadrant);

    // The bytes of one refresh, to be written in one piece; empty when the terminal already shows
    // this screen. `blink_on` is the phase of the blink: false hides blinking characters.
    std::string Render(const TextScreen& screen, int term_columns, int term_rows, bool blink_on);

    // Forgets what the terminal shows: the next Render clears it and draws everything.
    void Invalidate();
    // After Invalidate: the terminal's cursor is hidden already.
    void AssumeCursorHidden() { canvas_.AssumeCursorHidden(); }
    // The shape of a terminal cell, when the terminal tells its size in pixels.
    void SetCellShape(CellShape shape);

    // The view the last Render drew.
    TermView shown_view() const { return shown_view_; }

  private:
    void DrawText(const TextScreen& screen, bool blink_on);

    TermCanvas canvas_;
    TermView view_;
    std::unique_ptr<RomFont> own_font_;
    TermPicture picture_;
    CellShape cell_shape_;
    TermView shown_view_ = TermView::Auto;

    // What the last Render drew from, so an unchanged screen costs a comparison only.
    bool drawn_ = false;
    TextScreen last_screen_;
    std::vector<uint8_t> last_cells_;
    int last_columns_ = 0;
    int last_rows_ = 0;
    bool last_blink_on_ = true;
};

} // namespace pc
