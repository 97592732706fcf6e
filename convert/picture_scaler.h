// Scales decoded pictures into the 320x200 raster: placed by PlacePicture, converted from the
// source's colour space and range to full-range sRGB, with a windowed-sinc filter, and turned
// as the stream asks.
//
// A picture of high dynamic range (PQ or HLG) is brought to the standard range after its scaling
// (convert/hdr_picture.h).
//
// A picture many times the raster's size is first brought down cheaply (an averaging filter,
// no colour conversion) to twice the size it gets in the raster; the sinc filter, the colour
// conversion and the rounding that the picture engine sees then work on that, as they work on
// a small source itself.
#pragma once

#include "convert/hdr_picture.h"
#include "convert/picture_fit.h"
#include "convert/sinc_scaler.h"
#include "pc/capture/rgb_image.h"

#include <cstdint>
#include <optional>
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

    // `sample_aspect` as for PlacePicture, of the picture as decoded. False when the picture's
    // format cannot be converted.
    bool Scale(const AVFrame& frame, double sample_aspect, pc::RgbImage& picture) {
        return Scale(frame, sample_aspect, Orientation{}, picture);
    }
    bool Scale(const AVFrame& frame, double sample_aspect, Orientation orientation,
               pc::RgbImage& picture);

    // 8-bit planar YUV, unturned, in sRGB light goes through our own filters (SincScaler)
    // where the processor runs their AVX2 code: swscale's weights, within a level of its
    // pictures where nothing is reduced (two where it is, very seldom three), at 55-75% of its
    // cost. False
    // sends every picture through swscale, as the comparisons do.
    void UseOwnFilters(bool use) {
        use_own_ = use;
        format_ = -1; // configure afresh
    }

  private:
    // A picture with see-through pixels (an alpha channel or a palette's transparent colours,
    // as in GIF stickers and PNG logos) laid over black into flattened_, as players show it;
    // false, and nothing done, when every pixel is opaque.
    bool FlattenOverBlack(const AVFrame& frame);
    bool ScaleLinear(const uint8_t* const source[4], const int source_stride[4],
                     pc::RgbImage& picture);

    Fit fit_;
    int raster_width_;
    int raster_height_;
    ScaleLight light_;
    bool Configure(const AVFrame& frame, int format, double sample_aspect, Orientation orientation,
                   int colour_space, bool full_range);

    SwsContext* context_ = nullptr;
    // The cheap first step for large pictures, and what it writes.
    SwsContext* reduce_context_ = nullptr;
    int reduced_format_ = -1;
    int reduced_width_ = 0, reduced_height_ = 0;
    std::vector<uint8_t> reduced_;
    // A YUV picture is scaled into this 16-bit 4:4:4 picture first, then turned into RGB.
    SwsContext* colour_context_ = nullptr;
    std::vector<uint8_t> colours_;
    // A turned picture is scaled here first, then copied into the raster turned.
    std::vector<uint8_t> unturned_;
    int unturned_width_ = 0, unturned_height_ = 0;
    Orientation orientation_;
    Rectangle crop_; // the shown part, in the decoded picture's own terms
    bool failed_ = false;
    bool use_own_ = true;
    SincScaler own_;
    std::optional<HdrPicture> hdr_; // for the last picture of high dynamic range
    // The see-through picture in RGBA, and laid over black in RGB24 (flattened_ shows it).
    SwsContext* unveil_context_ = nullptr;
    int unveil_width_ = 0, unveil_height_ = 0, unveil_format_ = -1, unveil_space_ = -1,
        unveil_range_ = -1;
    std::vector<uint8_t> unveiled_, flat_;
    AVFrame* flattened_ = nullptr;
    bool own_configured_ = false;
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
