/*
 * Turns decoded FFmpeg frames into RGB pictures placed in the raster. Scale drives each frame: it
 * lays see-through pictures over black, calls Configure when the frame's shape, colour description
 * or orientation differs from the last, runs the pixels through the path Configure set up,
 * corrects high dynamic range and copies the result into place. Whichever path runs, it leaves
 * 8-bit RGB in unturned_, still in the decoded picture's orientation, so the last two steps need
 * not know which it was. Contexts, buffers and the placement live in the object between calls, so
 * one object serves one caller at a time.
 */
#include "convert/picture_scaler.h"

#include "convert/media_file.h"
#include "pc/colour/colour.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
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
    // full_range is only ever raised here, so the caller must fill it in first. A YUVJ420P frame
    // with an unspecified range comes in as false and leaves as true with the format YUV420P;
    // other formats keep the caller's value.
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

// Pictures that do not say their range: grey ones (scans, masks, depth maps, most of them from
// image formats and lossless codecs) hold full-range levels, as the media libraries' own
// conversion takes them; every other YUV picture is limited range.
bool FullRange(const AVFrame& frame) {
    if (frame.color_range != AVCOL_RANGE_UNSPECIFIED) {
        return frame.color_range == AVCOL_RANGE_JPEG;
    }
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // Up to two components means grey, with or without alpha. The flags are needed as well because
    // palette and one-bit formats can have as few components without holding grey levels.
    return descriptor != nullptr && descriptor->nb_components <= 2 &&
           !(descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                  AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL));
}

// Pictures that do not say which matrix they use: HD sizes are BT.709, the rest BT.601.
int MatrixFor(const AVFrame& frame) {
    // The height tested in the default case is that of the decoded frame, before any crop or turn:
    // an untagged 1280x720 frame gets BT.709, an untagged 720x576 one BT.601.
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

// No context is made here, since size and format are known only with the first frame; the starting
// values of format_ and full_range_ (-1) match no frame, so the first Scale configures.
PictureScaler::PictureScaler(Fit fit, int raster_width, int raster_height, ScaleLight light)
    : fit_(fit), raster_width_(raster_width), raster_height_(raster_height), light_(light) {}

// sws_freeContext accepts null, so the paths that were never set up need no test. av_frame_free
// releases only the frame structure of flattened_: its pixels belong to flat_.
PictureScaler::~PictureScaler() {
    sws_freeContext(unveil_context_);
    av_frame_free(&flattened_);
    sws_freeContext(context_);
    sws_freeContext(linear_context_);
    sws_freeContext(reduce_context_);
    sws_freeContext(colour_context_);
}

namespace {

// Both tables have an entry for each 16-bit value, so a sample can be used as the index without a
// range check. Linear light is kept at 16 bits because at 8 bits many dark sRGB levels would fall
// together.
struct LightTables {
    std::vector<uint16_t> to_linear; // 16-bit sRGB value to 16-bit linear light
    std::vector<uint8_t> to_srgb;    // 16-bit linear light to 8-bit sRGB
    LightTables() : to_linear(65536), to_srgb(65536) {
        for (int i = 0; i < 65536; ++i) {
            const double v = i / 65535.0;
            const double linear = pc::SrgbToLinear(v);
            to_linear[i] = static_cast<uint16_t>(std::lround(linear * 65535.0));
            const double srgb = pc::LinearToSrgb(v);
            // The clamp comes before the narrowing cast: a value even slightly above 1 could round
            // to 256 and wrap to 0, turning white into black.
            to_srgb[i] = static_cast<uint8_t>(std::lround(std::clamp(srgb, 0.0, 1.0) * 255.0));
        }
    }
};

// Built at the first call and kept until the program ends. Only ScaleLinear asks for it, so
// scaling on sRGB values never pays for the 65536 rounds; C++ makes the initialisation of a local
// static safe between threads.
const LightTables& Tables() {
    static const LightTables tables;
    return tables;
}

} // namespace

// Works in four steps: colour conversion to 16-bit RGB at the input's own size, table to linear
// light, scaling, table back to 8-bit sRGB. The result goes to unturned_, which Configure must
// have sized already, and not to the picture parameter.
bool PictureScaler::ScaleLinear(const uint8_t* const source[4], const int source_stride[4],
                                pc::RgbImage& /*picture*/) {
    const int width = reduced_width_;
    const int height = reduced_height_;
    const int out_width = unturned_width_;
    const int out_height = unturned_height_;
    full_size_.resize(static_cast<size_t>(width) * height * 3);
    scaled_.resize(static_cast<size_t>(out_width) * out_height * 3);
    uint8_t* full[4] = {reinterpret_cast<uint8_t*>(full_size_.data()), nullptr, nullptr, nullptr};
    // Three 16-bit samples make 6 bytes per pixel, and the stride is in bytes although the buffer
    // holds uint16_t: 640 pixels give 3840.
    const int full_stride[4] = {width * 6, 0, 0, 0};
    sws_scale(context_, source, source_stride, 0, height, full, full_stride);
    const LightTables& tables = Tables();
    for (uint16_t& value : full_size_) {
        value = tables.to_linear[value];
    }
    // The same memory as full: the table was applied in place, so what was the first call's output
    // is now the second call's input.
    const uint8_t* linear[4] = {full[0], nullptr, nullptr, nullptr};
    uint8_t* scaled[4] = {reinterpret_cast<uint8_t*>(scaled_.data()), nullptr, nullptr, nullptr};
    const int scaled_stride[4] = {out_width * 6, 0, 0, 0};
    sws_scale(linear_context_, linear, full_stride, 0, height, scaled, scaled_stride);
    // scaled_ and unturned_ both hold out_width * out_height * 3 samples in the same order, so one
    // index serves both.
    for (size_t i = 0; i < scaled_.size(); ++i) {
        unturned_[i] = tables.to_srgb[scaled_[i]];
    }
    return true;
}

namespace {

// The reduced picture's layout: 8-bit planes in the source's own kind of colour and chroma
// layout, so that the reduction converts nothing and the sinc filter after it sees what it
// would see in a small source.
AVPixelFormat ReducedFormat(const AVPixFmtDescriptor& descriptor) {
    // Palette pictures count as RGB here because their indices cannot be averaged; only the
    // colours they stand for can.
    if (descriptor.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) {
        return AV_PIX_FMT_GBRP;
    }
    if (descriptor.nb_components < 3) {
        return AV_PIX_FMT_GRAY8;
    }
    // The shifts are the log2 of the chroma subsampling: 0 and 0 is 4:4:4, 0 and 1 is 4:4:0. Grey
    // with alpha never gets this far and loses its alpha in GRAY8.
    if (descriptor.log2_chroma_w == 0) {
        return descriptor.log2_chroma_h == 0 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV440P;
    }
    if (descriptor.log2_chroma_w == 1 && descriptor.log2_chroma_h == 0) {
        return AV_PIX_FMT_YUV422P;
    }
    // Takes 4:2:0 and also the coarser layouts: 4:1:1 (shifts 2 and 0) and 4:1:0 (2 and 2) both
    // end as 4:2:0.
    return AV_PIX_FMT_YUV420P;
}

// Luma and chroma planes of the source's kind of colour (YUV), each to be scaled on its own.
bool IsYuv(const AVPixFmtDescriptor& descriptor) {
    // Configure asks this of the format after any reduction, so a reduced palette picture is
    // judged as GBRP. Grey pictures fail the component count and are scaled straight into RGB.
    return !(descriptor.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER |
                                 AV_PIX_FMT_FLAG_HWACCEL)) &&
           descriptor.nb_components >= 3;
}

// The scaled picture in the source's own colours, before its conversion to RGB.
constexpr AVPixelFormat kColoursFormat = AV_PIX_FMT_YUV444P16;
// Point sampling is enough because this step has the same size on both sides: each pixel is
// converted by itself.
constexpr int kColourFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

// A source at least this many times the picture's size in the raster, both ways, is reduced
// first (480p to 16:9 letterbox is 2.67 times; 640x480 and 768x576 sources are scaled in one
// step, as before).
constexpr double kReduceFrom = 2.5;

} // namespace

// Records what it was called for before anything can fail, so that Scale can recognise the same
// kind of frame and not try a failed setup again. It then works out the placement and sets up one
// path: SincScaler, or swscale in linear light, in two steps through YUV, or straight to RGB, the
// swscale ones with an optional reduction in front.
bool PictureScaler::Configure(const AVFrame& frame, int format_number, double sample_aspect,
                              Orientation orientation, int colour_space, bool full_range) {
    const auto format = static_cast<AVPixelFormat>(format_number);
    // Scale picks its path by which contexts exist, so all are cleared first. A leftover
    // reduce_context_ would send the next picture through a reduction made for the last one's
    // size.
    sws_freeContext(context_);
    sws_freeContext(linear_context_);
    sws_freeContext(reduce_context_);
    sws_freeContext(colour_context_);
    context_ = linear_context_ = reduce_context_ = colour_context_ = nullptr;
    own_configured_ = false;
    width_ = frame.width;
    height_ = frame.height;
    format_ = format;
    sample_aspect_ = sample_aspect;
    colour_space_ = colour_space;
    full_range_ = full_range;
    orientation_ = orientation;

    // Placed as shown: a quarter turn swaps the sides and the pixels' shape.
    const bool swap = orientation.transpose;
    const int shown_width = swap ? frame.height : frame.width;
    const int shown_height = swap ? frame.width : frame.height;
    // Turning a pixel by a quarter inverts its shape: 4:3 becomes 3:4. An aspect of zero or less
    // is passed on as it is, which also avoids dividing by zero.
    const double shown_aspect = swap && sample_aspect > 0 ? 1.0 / sample_aspect : sample_aspect;
    placement_ =
        PlacePicture(shown_width, shown_height, shown_aspect, fit_, raster_width_, raster_height_);
    // The shown part back in the decoded picture's own terms.
    Rectangle part = placement_.source;
    // PlacePicture answered in shown coordinates, so the turn is undone, flips first and the swap
    // after, in the same order as the copy at the end of Scale. With a shown width of 640, a part
    // at x 100 and 400 wide lies at 640 - 100 - 400 = 140 before the flip.
    if (orientation.flip_x) {
        part.x = shown_width - part.x - part.width;
    }
    if (orientation.flip_y) {
        part.y = shown_height - part.y - part.height;
    }
    if (swap) {
        std::swap(part.x, part.y);
        std::swap(part.width, part.height);
    }
    // Rounded down to even so that a plane with halved chroma starts on a whole sample: 141
    // becomes 140, chroma column 70. The size stays, and moving towards the origin cannot push the
    // part past the far edge.
    part.x &= ~1;
    part.y &= ~1;
    crop_ = part;
    // The size before turning: a destination 150 wide and 200 high under a quarter turn is scaled
    // as 200 by 150.
    unturned_width_ = swap ? placement_.destination.height : placement_.destination.width;
    unturned_height_ = swap ? placement_.destination.width : placement_.destination.height;
    unturned_.assign(static_cast<size_t>(unturned_width_) * unturned_height_ * 3, 0);

    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr) {
        return false;
    }
    AVPixelFormat scaled_format = format;
    // Without a reduction these equal the crop, so the steps below can use them as their input
    // size in either case.
    reduced_width_ = crop_.width;
    reduced_height_ = crop_.height;
    const int* coefficients = sws_getCoefficients(colour_space);
    // Both directions must pass. 1920x1080 into 320x180 is 6 times each way and is first brought
    // to 640x360; 1920x400 into 320x180 is 6 by 2.2 and is not reduced.
    const bool reduce = crop_.width >= kReduceFrom * unturned_width_ &&
                        crop_.height >= kReduceFrom * unturned_height_;
    if (use_own_ && SincScaler::Faster() && light_ == ScaleLight::Srgb && !orientation.transpose &&
        !orientation.flip_x && !orientation.flip_y &&
        (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P ||
         format == AV_PIX_FMT_YUV444P)) {
        SincScalerShape shape;
        shape.width = crop_.width;
        shape.height = crop_.height;
        shape.chroma_shift_x = descriptor->log2_chroma_w;
        shape.chroma_shift_y = descriptor->log2_chroma_h;
        shape.reduce = reduce;
        shape.reduced_width = 2 * unturned_width_;
        shape.reduced_height = 2 * unturned_height_;
        shape.out_width = unturned_width_;
        shape.out_height = unturned_height_;
        std::copy_n(coefficients, 4, shape.coefficients);
        shape.full_range = full_range;
        // A picture too small for the filters' taps goes through swscale.
        own_configured_ = own_.Configure(shape);
        // Returning here leaves context_ null, which is why Scale tests own_configured_ beside it.
        // If the setup failed, the swscale paths below take over.
        if (own_configured_) {
            return true;
        }
    }
    if (reduce) {
        scaled_format = ReducedFormat(*descriptor);
        reduced_width_ = 2 * unturned_width_;
        reduced_height_ = 2 * unturned_height_;
        reduce_context_ =
            sws_getContext(crop_.width, crop_.height, format, reduced_width_, reduced_height_,
                           scaled_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (reduce_context_ == nullptr) {
            return false;
        }
        // The same matrix and range in and out: the reduction only averages.
        sws_setColorspaceDetails(reduce_context_, coefficients, full_range ? 1 : 0, coefficients,
                                 full_range ? 1 : 0, 0, 1 << 16, 1 << 16);
        reduced_format_ = scaled_format;
        // The alignment of 1 must match the one Scale passes to av_image_fill_arrays, or the
        // planes laid out there would not fit this buffer.
        const int size =
            av_image_get_buffer_size(scaled_format, reduced_width_, reduced_height_, 1);
        if (size <= 0) {
            return false;
        }
        reduced_.resize(static_cast<size_t>(size));
    }
    if (light_ == ScaleLight::Linear) {
        context_ = sws_getContext(reduced_width_, reduced_height_, scaled_format, reduced_width_,
                                  reduced_height_, AV_PIX_FMT_RGB48, kScaleFlags, nullptr, nullptr,
                                  nullptr);
        // Two contexts because the table to linear light has to be applied between them: the first
        // changes colours only, this one size only.
        linear_context_ = sws_getContext(reduced_width_, reduced_height_, AV_PIX_FMT_RGB48,
                                         unturned_width_, unturned_height_, AV_PIX_FMT_RGB48,
                                         kScaleFlags, nullptr, nullptr, nullptr);
    } else if (IsYuv(*av_pix_fmt_desc_get(scaled_format))) {
        // Scaled in the source's own colours, every pixel with its chroma, at 16 bits; then
        // turned into RGB pixel for pixel. Within a level of scaling straight into RGB, whose
        // many-tap filter runs on every output colour, at a third of its cost or less.
        context_ = sws_getContext(reduced_width_, reduced_height_, scaled_format, unturned_width_,
                                  unturned_height_, kColoursFormat, kScaleFlags, nullptr, nullptr,
                                  nullptr);
        colour_context_ = sws_getContext(unturned_width_, unturned_height_, kColoursFormat,
                                         unturned_width_, unturned_height_, AV_PIX_FMT_RGB24,
                                         kColourFlags, nullptr, nullptr, nullptr);
        // This branch returns by itself, so it checks its own contexts before using them. One that
        // was made is left for the next Configure or the destructor to free; failed_ keeps Scale
        // from using it.
        if (context_ == nullptr || colour_context_ == nullptr) {
            return false;
        }
        // Equal matrix and range on both sides leave the colours alone; colour_context_ does the
        // conversion to full-range RGB. The last three arguments mean no brightness shift, and
        // contrast and saturation of 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(context_, coefficients, full_range ? 1 : 0, coefficients,
                                 full_range ? 1 : 0, 0, 1 << 16, 1 << 16);
        sws_setColorspaceDetails(colour_context_, coefficients, full_range ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        const int size =
            av_image_get_buffer_size(kColoursFormat, unturned_width_, unturned_height_, 1);
        if (size <= 0) {
            return false;
        }
        colours_.resize(static_cast<size_t>(size));
        return true;
    } else {
        context_ = sws_getContext(reduced_width_, reduced_height_, scaled_format, unturned_width_,
                                  unturned_height_, AV_PIX_FMT_RGB24, kScaleFlags, nullptr, nullptr,
                                  nullptr);
    }
    if (context_ == nullptr || (light_ == ScaleLight::Linear && linear_context_ == nullptr)) {
        sws_freeContext(context_);
        context_ = nullptr;
        return false;
    }
    // Only context_ needs the source's matrix and range: linear_context_ has RGB48 on both sides.
    sws_setColorspaceDetails(context_, coefficients, full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return true;
}

// Rules out most work by format first, then by looking at the pixels. On true, flattened_ points
// into flat_ and holds until the next call that flattens; on false, also after a failed setup,
// Scale goes on with the frame it was given.
bool PictureScaler::FlattenOverBlack(const AVFrame& frame) {
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (descriptor == nullptr || frame.width <= 0 || frame.height <= 0) {
        return false;
    }
    if (descriptor->flags & AV_PIX_FMT_FLAG_PAL) {
        // Palette entries are 32-bit ARGB in the machine's order.
        const uint32_t* palette = reinterpret_cast<const uint32_t*>(frame.data[1]);
        // Alpha is the top byte of the 32-bit value, so the shift finds it in either byte order.
        // One entry below 0xFF is enough to go on, even if no pixel turns out to use it.
        if (palette == nullptr || std::all_of(palette, palette + 256, [](uint32_t entry) {
                return (entry >> 24) == 0xFF;
            })) {
            return false;
        }
    } else if (!(descriptor->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        return false;
    }
    bool full_range = FullRange(frame);
    const AVPixelFormat format =
        WithoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), full_range);
    const int colour_space = MatrixFor(frame);
    // The context has the matrix and range built in, so a change in either needs a new one just as
    // a new size or format does.
    if (frame.width != unveil_width_ || frame.height != unveil_height_ ||
        frame.format != unveil_format_ || colour_space != unveil_space_ ||
        int{full_range} != unveil_range_) {
        sws_freeContext(unveil_context_);
        unveil_context_ = sws_getContext(frame.width, frame.height, format, frame.width,
                                         frame.height, AV_PIX_FMT_RGBA,
                                         SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (unveil_context_ == nullptr) {
            return false;
        }
        const int* coefficients = sws_getCoefficients(colour_space);
        sws_setColorspaceDetails(unveil_context_, coefficients, full_range ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        unveil_width_ = frame.width;
        unveil_height_ = frame.height;
        unveil_format_ = frame.format;
        unveil_space_ = colour_space;
        unveil_range_ = full_range;
    }
    const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
    unveiled_.resize(pixels * 4);
    uint8_t* rgba[4] = {unveiled_.data(), nullptr, nullptr, nullptr};
    const int rgba_stride[4] = {frame.width * 4, 0, 0, 0};
    sws_scale(unveil_context_, frame.data, frame.linesize, 0, frame.height, rgba, rgba_stride);
    bool see_through = false;
    // Many pictures in formats with alpha are opaque throughout. Those return false below and are
    // scaled from their own format rather than from an RGB copy. The search stops at the first
    // see-through pixel.
    for (size_t i = 0; i < pixels && !see_through; ++i) {
        see_through = unveiled_[i * 4 + 3] != 0xFF;
    }
    if (!see_through) {
        return false;
    }
    flat_.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const int alpha = unveiled_[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            // Black adds nothing, so only the picture's own term is left; 127 makes the division
            // round to nearest. A level of 200 at alpha 128 gives (25600 + 127) / 255 = 100, at
            // alpha 255 it stays 200, at alpha 0 it is 0.
            flat_[i * 3 + c] = static_cast<uint8_t>((unveiled_[i * 4 + c] * alpha + 127) / 255);
        }
    }
    if (flattened_ == nullptr && (flattened_ = av_frame_alloc()) == nullptr) {
        return false;
    }
    flattened_->format = AV_PIX_FMT_RGB24;
    flattened_->width = frame.width;
    flattened_->height = frame.height;
    // Set each time, since the resize above may have moved the buffer. The frame only borrows it.
    flattened_->data[0] = flat_.data();
    flattened_->linesize[0] = frame.width * 3;
    flattened_->color_range = AVCOL_RANGE_JPEG;
    flattened_->colorspace = AVCOL_SPC_RGB;
    // Transfer and primaries are carried over so that Scale still recognises a flattened picture
    // of high dynamic range.
    flattened_->color_trc = frame.color_trc;
    flattened_->color_primaries = frame.color_primaries;
    return true;
}

bool PictureScaler::Scale(const AVFrame& frame, double sample_aspect, Orientation orientation,
                          pc::RgbImage& picture) {
    // Goes one level deep at most: the flattened frame is RGB24, which has neither alpha nor a
    // palette, so the inner call finds nothing to flatten.
    if (FlattenOverBlack(frame)) {
        return Scale(*flattened_, sample_aspect, orientation, picture);
    }
    bool full_range = FullRange(frame);
    const AVPixelFormat format =
        WithoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), full_range);
    const int colour_space = MatrixFor(frame);
    // A setup that failed is tried again only when one of these values changes, not for each frame
    // of an unsupported video. UseOwnFilters forces a fresh setup by making format_ differ.
    if (frame.width != width_ || frame.height != height_ || format != format_ ||
        sample_aspect != sample_aspect_ || colour_space != colour_space_ ||
        int{full_range} != full_range_ || !(orientation == orientation_) ||
        (context_ == nullptr && !own_configured_ && !failed_)) {
        failed_ = !Configure(frame, format, sample_aspect, orientation, colour_space, full_range);
    }
    if (failed_ || (context_ == nullptr && !own_configured_)) {
        return false;
    }

    // The shown part of the source: plane pointers moved to its corner, chroma planes by their
    // subsampled amount (the crop offsets are even).
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const uint8_t* source[4] = {};
    int source_stride[4] = {};
    for (int plane = 0; plane < 4 && frame.data[plane] != nullptr; ++plane) {
        int x = crop_.x;
        int y = crop_.y;
        // With the crop at (40, 20) in YUV420P, luma starts at row 20, byte 40, and each chroma
        // plane at row 10, byte 20. Planes 1 and 2 of planar RGB are full size and keep the
        // offsets.
        if ((plane == 1 || plane == 2) && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
            x >>= descriptor->log2_chroma_w;
            y >>= descriptor->log2_chroma_h;
        }
        // The step is the distance in bytes between samples of the first component found in this
        // plane. It is 2 for the interleaved chroma of NV12, so chroma column 20 starts at byte
        // 40.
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
        // FFmpeg allows a negative linesize for pictures stored bottom up, so the offset is
        // computed in a signed type.
        source[plane] = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane] +
                        static_cast<ptrdiff_t>(x) * step;
        source_stride[plane] = frame.linesize[plane];
    }

    const uint8_t* const* input = source;
    const int* input_stride = source_stride;
    const uint8_t* reduced[4] = {};
    int reduced_stride[4] = {};
    if (reduce_context_ != nullptr && !own_configured_) {
        uint8_t* planes_out[4] = {};
        av_image_fill_arrays(planes_out, reduced_stride, reduced_.data(),
                             static_cast<AVPixelFormat>(reduced_format_), reduced_width_,
                             reduced_height_, 1);
        for (int p = 0; p < 4; ++p) {
            reduced[p] = planes_out[p];
        }
        sws_scale(reduce_context_, source, source_stride, 0, crop_.height, planes_out,
                  reduced_stride);
        // From here on the paths read the reduced picture as if it were the source.
        input = reduced;
        input_stride = reduced_stride;
    }

    if (own_configured_) {
        // Gets the unreduced source: the shape given to it in Configure already says whether to
        // reduce.
        own_.Scale(source, source_stride, unturned_.data(), unturned_width_ * 3);
    } else if (light_ == ScaleLight::Linear) {
        ScaleLinear(input, input_stride, picture);
    } else {
        uint8_t* destination[4] = {unturned_.data(), nullptr, nullptr, nullptr};
        const int destination_stride[4] = {unturned_width_ * 3, 0, 0, 0};
        if (colour_context_ != nullptr) {
            uint8_t* colours[4] = {};
            int colours_stride[4] = {};
            av_image_fill_arrays(colours, colours_stride, colours_.data(), kColoursFormat,
                                 unturned_width_, unturned_height_, 1);
            sws_scale(context_, input, input_stride, 0, reduced_height_, colours, colours_stride);
            sws_scale(colour_context_, colours, colours_stride, 0, unturned_height_, destination,
                      destination_stride);
        } else {
            sws_scale(context_, input, input_stride, 0, reduced_height_, destination,
                      destination_stride);
        }
    }

    const HdrTransfer transfer = HdrTransferOf(frame.color_trc);
    if (transfer != HdrTransfer::None) {
        const bool bt2020 = frame.color_primaries == AVCOL_PRI_BT2020;
        // Made anew only when the transfer or the primaries change, so the frames of one video
        // share it.
        if (!hdr_ || hdr_->transfer() != transfer || hdr_->bt2020() != bt2020)
            hdr_.emplace(transfer, bt2020);
        // Runs on the scaled pixels, at most a raster's worth, and before the copy, so it touches
        // nothing outside the picture's destination.
        hdr_->ToStandardRange(unturned_.data(),
                              static_cast<size_t>(unturned_width_) * unturned_height_);
    }

    // Reached only once scaling is done, so a call that returns false leaves the caller's picture
    // as it was.
    picture.Resize(raster_width_, raster_height_);
    const int stride = raster_width_ * 3;
    const Rectangle& to = placement_.destination;
    for (int y = 0; y < to.height; ++y) {
        uint8_t* row = picture.pixels.data() + static_cast<ptrdiff_t>(to.y + y) * stride +
                       static_cast<ptrdiff_t>(to.x) * 3;
        // Unturned, unturned_width_ equals to.width and whole rows can be copied.
        if (!orientation_.transpose && !orientation_.flip_x && !orientation_.flip_y) {
            std::copy_n(unturned_.data() + static_cast<size_t>(y) * unturned_width_ * 3,
                        to.width * 3, row);
            continue;
        }
        // Undo the flips, then the swap, to find where each shown pixel was scaled.
        const int shown_y = orientation_.flip_y ? to.height - 1 - y : y;
        for (int x = 0; x < to.width; ++x) {
            const int shown_x = orientation_.flip_x ? to.width - 1 - x : x;
            // With transpose and flip_x and a destination 150 wide and 200 high, unturned_ is 200
            // by 150. Shown pixel (0, 0) has shown_x 149 and so reads column 0 of row 149: the
            // bottom left corner moves to the top left, a clockwise quarter turn.
            const int from_x = orientation_.transpose ? shown_y : shown_x;
            const int from_y = orientation_.transpose ? shown_x : shown_y;
            const uint8_t* from =
                unturned_.data() + (static_cast<size_t>(from_y) * unturned_width_ + from_x) * 3;
            std::copy_n(from, 3, row + static_cast<ptrdiff_t>(x) * 3);
        }
    }
    return true;
}

} // namespace convert
