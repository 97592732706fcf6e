#include "convert/picture_fit.h"

#include <algorithm>
#include <cmath>

namespace convert {

namespace {

constexpr double kScreenAspect = 4.0 / 3.0;

int RoundToEven(double value) {
    return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2);
}

} // namespace

bool ParseFit(std::string_view text, Fit& fit) {
    if (text == "letterbox") {
        fit = Fit::Letterbox;
    } else if (text == "crop") {
        fit = Fit::Crop;
    } else if (text == "stretch") {
        fit = Fit::Stretch;
    } else {
        return false;
    }
    return true;
}

Orientation OrientationOf(const int32_t* matrix, int* degrees, bool* mirrored) {
    // The matrix maps a source point (x, y) to (a x + c y, b x + d y) on the screen, y down.
    const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    // The nearest of the eight: x goes along whichever source axis weighs more.
    int m00, m01, m10, m11; // screen = m * source, entries -1, 0, 1
    if (std::abs(a) + std::abs(d) >= std::abs(b) + std::abs(c)) {
        m00 = a < 0 ? -1 : 1, m01 = 0, m10 = 0, m11 = d < 0 ? -1 : 1;
    } else {
        m00 = 0, m01 = c < 0 ? -1 : 1, m10 = b < 0 ? -1 : 1, m11 = 0;
    }
    Orientation orientation;
    orientation.transpose = m00 == 0;
    if (orientation.transpose) {
        orientation.flip_x = m01 < 0;
        orientation.flip_y = m10 < 0;
    } else {
        orientation.flip_x = m00 < 0;
        orientation.flip_y = m11 < 0;
    }
    // A determinant below 0 is a mirror image; what is left of it is a turn.
    const bool mirror = m00 * m11 - m01 * m10 < 0;
    // Undo a left-right mirror first (negating the source x column), then read the turn.
    const int r00 = mirror ? -m00 : m00, r10 = mirror ? -m10 : m10;
    int turn = 0;
    if (r00 == 1) {
        turn = 0;
    } else if (r00 == -1) {
        turn = 180;
    } else {
        turn = r10 == 1 ? 90 : 270;
    }
    if (degrees != nullptr) {
        *degrees = turn;
    }
    if (mirrored != nullptr) {
        *mirrored = mirror;
    }
    return orientation;
}

PicturePlacement PlacePicture(int source_width, int source_height, double sample_aspect, Fit fit,
                              int raster_width, int raster_height) {
    PicturePlacement placement;
    placement.source = {0, 0, source_width, source_height};
    placement.destination = {0, 0, raster_width, raster_height};
    if (fit == Fit::Stretch || source_width <= 0 || source_height <= 0) {
        return placement;
    }
    const double pixel_aspect = sample_aspect > 0 ? sample_aspect : 1.0;
    const double source_aspect = source_width * pixel_aspect / source_height;
    // How much wider the source shows than the screen; 1 when they match.
    const double excess = source_aspect / kScreenAspect;
    // Within half a raster pixel of the screen's shape there is nothing to cut or pad.
    if (std::abs(excess - 1.0) * std::max(raster_width, raster_height) < 0.5) {
        return placement;
    }
    if (fit == Fit::Letterbox) {
        if (excess > 1.0) {
            const int height = std::min(raster_height, RoundToEven(raster_height / excess));
            placement.destination = {0, (raster_height - height) / 2, raster_width, height};
        } else {
            const int width = std::min(raster_width, RoundToEven(raster_width * excess));
            placement.destination = {(raster_width - width) / 2, 0, width, raster_height};
        }
    } else {
        if (excess > 1.0) {
            const int width = std::min(source_width, RoundToEven(source_width / excess));
            placement.source = {(source_width - width) / 4 * 2, 0, width, source_height};
        } else {
            const int height = std::min(source_height, RoundToEven(source_height * excess));
            placement.source = {0, (source_height - height) / 4 * 2, source_width, height};
        }
    }
    return placement;
}

} // namespace convert
