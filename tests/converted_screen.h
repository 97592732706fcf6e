// The converter's tests' pictures: a converted screen drawn as the player shows it (40x25 colour
// text, bright backgrounds with blink off, no cursor), a source of one colour and one of colour
// waves.
#pragma once

#include "convert/picture_encoder.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

#include <cmath>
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

// A 320x200 picture of smooth colour waves, every cell between palette colours: red along x,
// green down and across, blue along the diagonal, each at its own frequency (radians a pixel),
// red and blue moved by `phase`.
inline pc::RgbImage ColourWaves(double phase, double red_x, double green_y, double green_x,
                                double blue) {
    pc::RgbImage image;
    image.Resize(convert::kPictureWidth, convert::kPictureHeight);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = &image.pixels[(y * image.width + x) * 3];
            p[0] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(x * red_x + phase));
            p[1] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(y * green_y + x * green_x));
            p[2] = static_cast<uint8_t>(127.5 + 127.5 * std::cos((x + y) * blue - phase));
        }
    }
    return image;
}

} // namespace testing_support
