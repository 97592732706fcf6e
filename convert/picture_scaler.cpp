#include "convert/picture_scaler.h"

#include "convert/media_file.h"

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

PictureScaler::PictureScaler(Fit fit, int raster_width, int raster_height)
    : fit_(fit), raster_width_(raster_width), raster_height_(raster_height) {}

PictureScaler::~PictureScaler() {
    sws_freeContext(context_);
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
        context_ = sws_getContext(placement_.source.width, placement_.source.height, format,
                                  placement_.destination.width, placement_.destination.height,
                                  AV_PIX_FMT_RGB24, kScaleFlags, nullptr, nullptr, nullptr);
        width_ = frame.width;
        height_ = frame.height;
        format_ = format;
        sample_aspect_ = sample_aspect;
        colour_space_ = colour_space;
        full_range_ = full_range;
        if (context_ == nullptr) {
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
