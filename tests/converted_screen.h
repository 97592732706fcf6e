// The converter's tests' pictures: a converted screen drawn as the player shows it (40x25 colour
// text, bright backgrounds with blink off, no cursor), and a source of one colour.
#pragma once

#include "convert/picture_encoder.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

#include <cstdint>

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

// A 320x200 picture of one colour, 0xRRGGBB.
inline pc::RgbImage FlatPicture(uint32_t rgb) {
    pc::RgbImage image;
    image.Resize(convert::kPictureWidth, convert::kPictureHeight);
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = static_cast<uint8_t>(rgb >> 16);
        image.pixels[i + 1] = static_cast<uint8_t>(rgb >> 8);
        image.pixels[i + 2] = static_cast<uint8_t>(rgb);
    }
    return image;
}

} // namespace testing_support
