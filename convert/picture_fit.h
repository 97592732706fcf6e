// Where a source picture lands in the CGA's 320x200 raster.
//
// The CGA shows its 320x200 pixels on a 4:3 screen, so each pixel is 5 wide to 6 high. A source
// keeps its own display aspect (its pixel count times its sample aspect ratio): a wider picture
// gets black bars above and below (letterbox), or loses its sides (crop), or is squeezed to fill
// the screen (stretch).
#pragma once

#include <cstdint>
#include <string_view>

namespace convert {

enum class Fit { Letterbox, Crop, Stretch };

// "letterbox", "crop" or "stretch"; false for anything else.
bool ParseFit(std::string_view text, Fit& fit);

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct PicturePlacement {
    Rectangle source;      // the part of the source picture that is shown
    Rectangle destination; // where it goes in the raster; the rest is black
};

// How a decoded picture is turned for showing: swapped across its diagonal (x for y), then
// flipped left to right and top to bottom, in that order. Every turn by a quarter and every
// flip is one of these eight.
struct Orientation {
    bool transpose = false;
    bool flip_x = false;
    bool flip_y = false;
    bool operator==(const Orientation&) const = default;
};

// The orientation a display matrix asks for (nine numbers, the first two rows' first two
// columns the linear part, read as real numbers), the nearest of the eight; with the degrees
// it turns clockwise (0, 90, 180, 270) and whether it mirrors before that.
Orientation OrientationOf(const int32_t* matrix, int* degrees, bool* mirrored);

// `sample_aspect` is the source pixel's width over its height (1 for square pixels; 0 or less
// is taken as 1). The raster is `raster_width` x `raster_height` shown at 4:3.
PicturePlacement PlacePicture(int source_width, int source_height, double sample_aspect, Fit fit,
                              int raster_width = 320, int raster_height = 200);

} // namespace convert
