// A converted screen drawn as the player shows it: 40x25 colour text, bright backgrounds (blink
// off), no cursor; the picture the converter's tests compare with their sources.
#pragma once

#include "convert/picture_encoder.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

namespace testing_support {

inline pc::RgbImage DrawConverted(const pc::RomFont& font, const convert::TextCells& cells) {
    pc::TextScreen screen;
    screen.video_mode = 1;
    screen.columns = convert::kScreenColumns;
    screen.rows = convert::kScreenRows;
    screen.cells = cells.data();
    screen.cursor_start = 0x20;
    screen.blink_enabled = false;
    pc::RgbImage image;
    pc::RasterizeText(font, screen, pc::BlinkPhase{}, image);
    return image;
}

} // namespace testing_support
