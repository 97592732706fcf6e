#include "convert/picture_scaler.h"

#include "convert/media_file.h"
#include "pc/colour/colour.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace convert {

namespace {

// Lanczos keeps edges sharp, which the cell search needs to tell glyph shapes apart; accurate
// rounding and full chroma keep colour edges from bleeding by half a pixel.
constexpr int kScaleFlags =
    SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The JPEG-range formats are the same layouts with full-range samples.
AVPixelFormat WithoutFullRangeAlias(AVPixelFormat format, bool& full_range) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        full_range = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        full_range = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        full_range = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        full_range = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        full_range = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// Pictures that do not say which matrix they use: HD sizes are BT.709, the rest BT.601.
int MatrixFor(const AVFrame& frame) {
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    default:
        return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

} // namespace

PictureScaler::PictureScaler(Fit fit, int raster_width, int raster_height, ScaleLight light)
    : fit_(fit), raster_width_(raster_width), raster_height_(raster_height), light_(light) {}

PictureScaler::~PictureScaler() {
    sws_freeContext(context_);
    sws_freeContext(linear_context_);
}

namespace {

struct LightTables {
    std::vector<uint16_t> to_linear; // 16-bit sRGB value to 16-bit linear light
    std::vector<uint8_t> to_srgb;    // 16-bit linear light to 8-bit sRGB
    LightTables() : to_linear(65536), to_srgb(65536) {
        for (int i = 0; i < 65536; ++i) {
            const double v = i / 65535.0;
            const double linear = pc::SrgbToLinear(v);
            to_linear[i] = static_cast<uint16_t>(std::lround(linear * 65535.0));
            const double srgb = pc::LinearToSrgb(v);
            to_srgb[i] = static_cast<uint8_t>(std::lround(std::clamp(srgb, 0.0, 1.0) * 255.0));
        }
    }
};

const LightTables& Tables() {
    static const LightTables tables;
    return tables;
}

} // namespace

bool PictureScaler::ScaleLinear(const uint8_t* const source[4], const int source_stride[4],
                                pc::RgbImage& picture) {
    const int width = placement_.source.width;
    const int height = placement_.source.height;
    const int out_width = placement_.destination.width;
    const int out_height = placement_.destination.height;
    full_size_.resize(static_cast<size_t>(width) * height * 3);
    scaled_.resize(static_cast<size_t>(out_width) * out_height * 3);
    uint8_t* full[4] = {reinterpret_cast<uint8_t*>(full_size_.data()), nullptr, nullptr, nullptr};
    const int full_stride[4] = {width * 6, 0, 0, 0};
    sws_scale(context_, source, source_stride, 0, height, full, full_stride);
    const LightTables& tables = Tables();
    for (uint16_t& value : full_size_) {
        value = tables.to_linear[value];
    }
    const uint8_t* linear[4] = {full[0], nullptr, nullptr, nullptr};
    uint8_t* scaled[4] = {reinterpret_cast<uint8_t*>(scaled_.data()), nullptr, nullptr, nullptr};
    const int scaled_stride[4] = {out_width * 6, 0, 0, 0};
    sws_scale(linear_context_, linear, full_stride, 0, height, scaled, scaled_stride);
    const int stride = raster_width_ * 3;
    for (int y = 0; y < out_height; ++y) {
        uint8_t* row = picture.pixels.data() +
                       static_cast<ptrdiff_t>(placement_.destination.y + y) * stride +
                       placement_.destination.x * 3;
        const uint16_t* from = scaled_.data() + static_cast<size_t>(y) * out_width * 3;
        for (int i = 0; i < out_width * 3; ++i) {
            row[i] = tables.to_srgb[from[i]];
        }
    }
    return true;
}

bool PictureScaler::Scale(const AVFrame& frame, double sample_aspect, pc::RgbImage& picture) {
    bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format =
        WithoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), full_range);
    const int colour_space = MatrixFor(frame);
    if (context_ == nullptr || frame.width != width_ || frame.height != height_ ||
        format != format_ || sample_aspect != sample_aspect_ || colour_space != colour_space_ ||
        int{full_range} != full_range_) {
        placement_ = PlacePicture(frame.width, frame.height, sample_aspect, fit_, raster_width_,
                                  raster_height_);
        sws_freeContext(context_);
        sws_freeContext(linear_context_);
        linear_context_ = nullptr;
        if (light_ == ScaleLight::Linear) {
            context_ = sws_getContext(placement_.source.width, placement_.source.height, format,
                                      placement_.source.width, placement_.source.height,
                                      AV_PIX_FMT_RGB48, kScaleFlags, nullptr, nullptr, nullptr);
            linear_context_ =
                sws_getContext(placement_.source.width, placement_.source.height, AV_PIX_FMT_RGB48,
                               placement_.destination.width, placement_.destination.height,
                               AV_PIX_FMT_RGB48, kScaleFlags, nullptr, nullptr, nullptr);
        } else {
            context_ = sws_getContext(placement_.source.width, placement_.source.height, format,
                                      placement_.destination.width, placement_.destination.height,
                                      AV_PIX_FMT_RGB24, kScaleFlags, nullptr, nullptr, nullptr);
        }
        width_ = frame.width;
        height_ = frame.height;
        format_ = format;
        sample_aspect_ = sample_aspect;
        colour_space_ = colour_space;
        full_range_ = full_range;
        if (context_ == nullptr || (light_ == ScaleLight::Linear && linear_context_ == nullptr)) {
            sws_freeContext(context_);
            context_ = nullptr;
            return false;
        }
        const int* coefficients = sws_getCoefficients(colour_space);
        sws_setColorspaceDetails(context_, coefficients, full_range ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    if (context_ == nullptr) {
        return false;
    }

    // The shown part of the source: plane pointers moved to its corner, chroma planes by their
    // subsampled amount (the crop offsets are even).
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const uint8_t* source[4] = {};
    int source_stride[4] = {};
    for (int plane = 0; plane < 4 && frame.data[plane] != nullptr; ++plane) {
        int x = placement_.source.x;
        int y = placement_.source.y;
        if ((plane == 1 || plane == 2) && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
            x >>= descriptor->log2_chroma_w;
            y >>= descriptor->log2_chroma_h;
        }
        int step = descriptor->comp[0].step;
        for (int c = 0; c < descriptor->nb_components; ++c) {
            if (descriptor->comp[c].plane == plane) {
                step = descriptor->comp[c].step;
                break;
            }
        }
        if ((descriptor->flags & AV_PIX_FMT_FLAG_PAL) && plane == 1) {
            x = y = 0; // the palette
        }
        if (descriptor->flags & AV_PIX_FMT_FLAG_BITSTREAM) {
            x = 0; // bit-packed rows cannot start inside a byte: such a source keeps its sides
        }
        source[plane] = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane] +
                        static_cast<ptrdiff_t>(x) * step;
        source_stride[plane] = frame.linesize[plane];
    }

    picture.Resize(raster_width_, raster_height_);
    if (light_ == ScaleLight::Linear) {
        return ScaleLinear(source, source_stride, picture);
    }
    const int stride = raster_width_ * 3;
    uint8_t* destination[4] = {picture.pixels.data() +
                                   static_cast<ptrdiff_t>(placement_.destination.y) * stride +
                                   placement_.destination.x * 3,
                               nullptr, nullptr, nullptr};
    const int destination_stride[4] = {stride, 0, 0, 0};
    sws_scale(context_, source, source_stride, 0, placement_.source.height, destination,
              destination_stride);
    return true;
}

} // namespace convert
