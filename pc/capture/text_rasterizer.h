// Draws a TextScreen as pixels, at the size the adapter's own raster has.
//
// Colour text (CGA) uses 8x8 cells: 40x25 is 320x200 and 80x25 is 640x200. Monochrome text (MDA)
// uses 9x14 cells, 720x350: glyphs from the 8x14 table, and a ninth column that repeats the
// eighth for the line-drawing characters C0h-DFh, so horizontal lines and blocks join across
// cells, and is background for every other character.
//
// Colours: CGA attributes are foreground bits 3..0 and background bits 6..4, from kCgaPalette.
// Attribute bit 7 blinks the foreground while blinking is enabled (the background stays), and
// otherwise makes the background bright. Monochrome attributes are drawn in the CGA light grey
// (normal) and white (intense) on black, the colours the terminal display also uses for them:
// foreground and background 0 is invisible, background 7 with foreground 0 is reverse (black on
// grey, on white when bit 7 brightens the background), every other value is light text on black,
// underlined on the cell's last scan line when the foreground is 1. The cursor covers the scan
// lines cursor_start..cursor_end of its cell (those inside it), in the cell's foreground colour.
#pragma once

#include "pc/capture/rgb_image.h"
#include "pc/capture/rom_font.h"
#include "pc/chips/text_screen.h"

namespace pc {

// Where the adapter's two blinks stand: the characters of attribute bit 7, and the cursor.
struct BlinkPhase {
    bool characters_on = true;
    bool cursor_on = true;
};

struct CellSize {
    int width = 8;
    int height = 8;
};

CellSize TextCellSize(const TextScreen& screen);

// Draws into `image`, resizing it to the screen's raster. A blanked screen is black.
void RasterizeText(const RomFont& font, const TextScreen& screen, BlinkPhase phase,
                   RgbImage& image);
// Draws one cell again into an image RasterizeText made of a screen in the same mode (the
// same size, the video on): what changed in a screen need not be drawn twice.
void RasterizeTextCell(const RomFont& font, const TextScreen& screen, BlinkPhase phase, int row,
                       int column, RgbImage& image);

} // namespace pc
