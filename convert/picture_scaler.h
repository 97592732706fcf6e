// Scales decoded pictures into the 320x200 raster: placed by PlacePicture, converted from the
// source's colour space and range to full-range sRGB, with a windowed-sinc filter.
#pragma once

#include "convert/picture_fit.h"
#include "pc/capture/rgb_image.h"

struct AVFrame;
struct SwsContext;

namespace convert {

class PictureScaler {
  public:
    PictureScaler(Fit fit, int raster_width, int raster_height);
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `sample_aspect` as for PlacePicture. False when the picture's format cannot be converted.
    bool Scale(const AVFrame& frame, double sample_aspect, pc::RgbImage& picture);

  private:
    Fit fit_;
    int raster_width_;
    int raster_height_;
    SwsContext* context_ = nullptr;
    // What the context was made for.
    int width_ = 0, height_ = 0, format_ = -1, colour_space_ = -1, full_range_ = -1;
    double sample_aspect_ = 0;
    PicturePlacement placement_;
};

} // namespace convert
