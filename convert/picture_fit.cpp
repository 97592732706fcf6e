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
