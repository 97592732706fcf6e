// The emulated screen as a picture made of block characters, scaled to the terminal.
//
// The screen is drawn as the adapter's raster (320x200 for 40 columns, 640x200 for 80, 720x350
// monochrome) with the character ROM's glyphs, then shown centred at the 4:3 shape of the
// monitor, as large as the terminal allows. Each terminal cell stands for a small grid of pixels
// (1x2 with half blocks, 2x2 with quadrants, 2x3 with sextants), each the average of the raster
// pixels under it, taken in linear light so fine patterns keep their brightness. A cell shows
// two colours, so its pixels are split into the two groups that differ most and each group
// takes its mean; the block character draws the split.
#pragma once

#include "pc/capture/rgb_image.h"
#include "pc/capture/rom_font.h"
#include "pc/chips/text_screen.h"
#include "pc/host/term_canvas.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pc {

enum class BlockSet : uint8_t { Half, Quadrant, Sextant };

// Terminal cells are taken to be twice as high as they are wide unless told otherwise.
struct CellShape {
    int width = 1;
    int height = 2;
};

// Where the picture stands in a terminal of this size: centred, 4:3, as large as fits.
struct PictureArea {
    int column = 0;
    int row = 0;
    int columns = 0;
    int rows = 0;
};
PictureArea FitPicture(int term_columns, int term_rows, CellShape cell);

class TermPicture {
  public:
    // `font` must outlive the picture.
    TermPicture(const RomFont& font, BlockSet blocks) : font_(font), blocks_(blocks) {}

    // What the canvas holds when Draw starts: nothing (a refresh begun blank), or what this
    // picture's last Draw left there (a refresh continued at the same size), so only the cells
    // that changed need be set.
    enum class Canvas : uint8_t { Blank, HoldsLastDrawing };
    void Draw(const TextScreen& screen, bool blink_on, CellShape cell, TermCanvas& canvas,
              Canvas holds = Canvas::Blank);

  private:
    // A terminal cell's two colours and the pattern of its sub-pixels, before the colours are
    // matched to the cell on its left.
    struct Split {
        unsigned pattern = 0;
        uint32_t foreground = TermCell::kDefaultColor;
        uint32_t background = TermCell::kDefaultColor;
    };
    bool SameLayout(const TextScreen& screen, const PictureArea& area) const;
    // Marks the text cells that look different from the last drawing: other characters or
    // attributes, blinking characters when the phase changed, where the cursor was and is.
    void MarkChangedCells(const TextScreen& screen, bool blink_on);
    // Sizes the picture's pixels and the resampling taps for `width` x `height` pixels.
    void Layout(int width, int height);
    void Resample();
    // Resamples only the pixels the cells that changed since the last screen reach.
    void ResampleChanged(const TextScreen& screen);
    void ResampleRowSpan(int y, int x_begin, int x_end);
    void ResamplePixel(int y, int x);
    Split SplitCell(int row, int column) const;
    bool CellRecomputed(int row, int column) const;
    void DrawCells(const PictureArea& area, TermCanvas& canvas, Canvas holds);

    struct Tap {
        int source;
        int weight;
    };
    // Divides by a fixed divisor with a multiplication and a shift (term_picture.cpp).
    class ExactDivider {
      public:
        explicit ExactDivider(uint32_t divisor);
        uint32_t operator()(uint64_t dividend) const {
            return static_cast<uint32_t>((dividend * multiplier_) >> shift_);
        }

      private:
        uint64_t multiplier_;
        int shift_;
    };

    const RomFont& font_;
    BlockSet blocks_;
    RgbImage raster_;
    std::vector<uint16_t> row_sums_; // raster rows resampled across, linear light
    std::vector<uint16_t> pixels_;   // the picture's pixels, linear light, 3 channels
    int width_ = 0;
    int height_ = 0;
    std::vector<int> starts_across_;
    std::vector<Tap> taps_across_;
    std::vector<int> starts_down_;
    std::vector<Tap> taps_down_;
    std::optional<ExactDivider> across_; // by the raster's width
    std::optional<ExactDivider> down_;   // by the raster's height
    // What the last drawing was made from, and what it left.
    bool drawn_ = false;
    TextScreen last_screen_;
    std::vector<uint8_t> last_cells_;
    bool last_blink_on_ = false;
    PictureArea last_area_;
    std::vector<uint8_t> changed_cells_; // by text cell: looks different from the last drawing
    std::vector<uint8_t> recomputed_;    // by pixel: worked out again for this drawing
    struct Span {
        int begin;
        int end;
    };
    std::vector<Span> changed_spans_;   // target columns a changed cell reaches, by text row
    std::vector<size_t> span_starts_;   // each text row's first span, and one past the last
    std::vector<Split> splits_;         // by terminal cell of the picture
    std::vector<TermCell> drawn_cells_; // by terminal cell: what the last drawing set
};

} // namespace pc
