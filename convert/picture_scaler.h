// Scales decoded pictures into the 320x200 raster: placed by PlacePicture, converted from the
// source's colour space and range to full-range sRGB, with a windowed-sinc filter.
#pragma once

#include "convert/picture_fit.h"
#include "pc/capture/rgb_image.h"

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace convert {

// Where the filter averages: on the sRGB values as they are, or on linear light (the values
// converted to light intensity first and back after, at 16 bits).
enum class ScaleLight { Srgb, Linear };

class PictureScaler {
  public:
    PictureScaler(Fit fit, int raster_width, int raster_height,
                  ScaleLight light = ScaleLight::Srgb);
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `sample_aspect` as for PlacePicture. False when the picture's format cannot be converted.
    bool Scale(const AVFrame& frame, double sample_aspect, pc::RgbImage& picture);

  private:
    bool ScaleLinear(const uint8_t* const source[4], const int source_stride[4],
                     pc::RgbImage& picture);

    Fit fit_;
    int raster_width_;
    int raster_height_;
    ScaleLight light_;
    SwsContext* context_ = nullptr;
    // Linear light: the source at its own size in 16-bit RGB, then its linear values scaled.
    SwsContext* linear_context_ = nullptr;
    std::vector<uint16_t> full_size_;
    std::vector<uint16_t> scaled_;
    // What the context was made for.
    int width_ = 0, height_ = 0, format_ = -1, colour_space_ = -1, full_range_ = -1;
    double sample_aspect_ = 0;
    PicturePlacement placement_;
};

} // namespace convert
