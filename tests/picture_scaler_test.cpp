// The scaler's own filters against swscale's path on generated pictures: 8-bit planar YUV in
// every chroma layout, both ranges and the matrices, reduced and not; and the pictures the own
// filters do not take, which must come out exactly as swscale makes them.
#include "convert/picture_scaler.h"
#include "convert/sinc_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A picture with what is hard to scale alike: fine stripes, hard colour edges, smooth ramps and
// noise, in every plane, within the nominal range and the chroma well inside it (swscale's RGB
// step wraps a blue far beyond white to black, see below), with a different pattern in each so that
// a plane or a siting mixed up shows.
Frame MakePicture(AVPixelFormat format, int width, int height, AVColorRange range,
                  AVColorSpace space) {
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->color_range = range;
    frame->colorspace = space;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool deep = descriptor->comp[0].depth > 8;
    uint32_t noise = 12345;
    for (int plane = 0; plane < 3; ++plane) {
        const int plane_width = plane == 0 ? width : -((-width) >> descriptor->log2_chroma_w);
        const int plane_height = plane == 0 ? height : -((-height) >> descriptor->log2_chroma_h);
        for (int y = 0; y < plane_height; ++y) {
            for (int x = 0; x < plane_width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                int value;
                const int band = (x * 4 / plane_width + y * 3 / plane_height + plane) % 4;
                if (band == 0) {
                    value = ((x + plane) / 2 + y / 3) % 2 ? 235 : 16; // fine stripes
                } else if (band == 1) {
                    value = 16 + (x * 7 + y * 3 + plane * 40) % 220; // ramps with edges
                } else if (band == 2) {
                    value = 16 + static_cast<int>((noise >> 24) % 220); // noise over the range
                } else {
                    value = 128 +
                            static_cast<int>(100 * std::sin(x * 0.11 + y * 0.07 + plane)); // smooth
                }
                if (plane > 0) {
                    value = 128 + (value - 128) * 5 / 8; // chroma within 59-197
                }
                uint8_t* row =
                    frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
                if (deep) {
                    reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value << 2);
                } else {
                    row[x] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return frame;
}

struct Likeness {
    int most = 0;        // the largest difference of a sample
    double mean = 0;     // the mean absolute difference over every sample
    size_t over_one = 0; // samples more than a level apart
};

Likeness Compare(const pc::RgbImage& a, const pc::RgbImage& b) {
    Likeness likeness;
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    double sum = 0;
    for (size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i) {
        const int difference = std::abs(int{a.pixels[i]} - int{b.pixels[i]});
        likeness.most = std::max(likeness.most, difference);

        likeness.over_one += difference > 1;
        sum += difference;
    }
    likeness.mean = a.pixels.empty() ? 0 : sum / static_cast<double>(a.pixels.size());
    return likeness;
}

pc::RgbImage Scaled(const AVFrame& frame, bool own, convert::Fit fit = convert::Fit::Letterbox,
                    convert::Orientation orientation = {},
                    convert::ScaleLight light = convert::ScaleLight::Srgb) {
    convert::PictureScaler scaler(fit, 320, 200, light);
    scaler.UseOwnFilters(own);
    pc::RgbImage picture;
    EXPECT_TRUE(scaler.Scale(frame, 0, orientation, picture));
    return picture;
}

struct Case {
    const char* name;
    AVPixelFormat format;
    int width, height;
    AVColorRange range;
    AVColorSpace space;
    convert::Fit fit;
    bool reduced; // at least 2.5 times its place in the raster both ways
};

// Where nothing is reduced the two paths differ by the rounding of swscale's 16-bit steps
// alone: a level at most, and seldom that. Where the picture is reduced first, swscale rounds
// the reduced picture to 8 bits (in its SIMD code's own way) and the own filters do not, so a
// sample may be half a level apart there, a chroma sample up to a level in RGB after the
// matrix: two levels at most, a mean of a third of one or less (half a level of rounding noise
// times the chroma's gain), more than one level apart at under one sample in a hundred.
const Case kCases[] = {
    {"480p 4:2:0 reduced", AV_PIX_FMT_YUV420P, 854, 480, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED,
     convert::Fit::Letterbox, true},
    {"640x480 4:2:0", AV_PIX_FMT_YUV420P, 640, 480, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M,
     convert::Fit::Letterbox, false},
    {"1080p 4:2:0 BT.709 reduced", AV_PIX_FMT_YUV420P, 1920, 1080, AVCOL_RANGE_MPEG,
     AVCOL_SPC_BT709, convert::Fit::Letterbox, true},
    {"full-range 4:2:2", AV_PIX_FMT_YUVJ422P, 640, 480, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG,
     convert::Fit::Letterbox, false},
    {"full-range 4:2:0 flagged", AV_PIX_FMT_YUV420P, 720, 576, AVCOL_RANGE_JPEG,
     AVCOL_SPC_UNSPECIFIED, convert::Fit::Letterbox, false},
    {"4:4:4 enlarged", AV_PIX_FMT_YUV444P, 160, 120, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED,
     convert::Fit::Letterbox, false},
    {"odd sizes, cropped", AV_PIX_FMT_YUV420P, 853, 479, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709,
     convert::Fit::Crop, false},
    {"4:2:2 stretched and reduced", AV_PIX_FMT_YUV422P, 1280, 720, AVCOL_RANGE_MPEG,
     AVCOL_SPC_BT709, convert::Fit::Stretch, true},
    {"FCC matrix", AV_PIX_FMT_YUV420P, 400, 300, AVCOL_RANGE_MPEG, AVCOL_SPC_FCC,
     convert::Fit::Letterbox, false},
};

TEST(PictureScaler, OwnFiltersMakeSwscalesPictures) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Frame frame = MakePicture(c.format, c.width, c.height, c.range, c.space);
        ASSERT_TRUE(frame);
        const Likeness likeness =
            Compare(Scaled(*frame, true, c.fit), Scaled(*frame, false, c.fit));
        EXPECT_LE(likeness.most, c.reduced ? 2 : 1);
        EXPECT_LT(likeness.mean, c.reduced ? 0.35 : 0.05);
        EXPECT_LT(likeness.over_one, c.reduced ? 320u * 200u * 3u / 100u : 1u);
    }
}

// Known colours, worked out from the matrices by hand: limited-range white, black and the
// BT.601 and BT.709 reds, on a flat picture, through the own filters.
TEST(PictureScaler, FlatColoursComeOutAsTheMatrixSays) {
    struct Colour {
        int y, u, v;
        AVColorSpace space;
        AVColorRange range;
        int r, g, b;
    };
    const Colour colours[] = {
        {235, 128, 128, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 255, 255, 255},
        {16, 128, 128, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 0, 0, 0},
        {128, 128, 128, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, 128, 128, 128},
        // BT.601 red: Y 81, Cb 90, Cr 240; BT.709 red: Y 63, Cb 102, Cr 240.
        {81, 90, 240, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 255, 0, 0},
        {63, 102, 240, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 255, 0, 0},
        // Full-range BT.601 mid grey-blue: R = Y + 1.402 (Cr - 128), B = Y + 1.772 (Cb - 128).
        {100, 150, 110, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, 75, 105, 139},
        // Beyond the gamut, blue saturates (swscale's 16-bit RGB step wraps it to 0).
        {235, 255, 128, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 255, 205, 255},
    };
    for (const Colour& colour : colours) {
        SCOPED_TRACE(::testing::Message() << colour.y << "," << colour.u << "," << colour.v);
        Frame frame(av_frame_alloc());
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = 854;
        frame->height = 480;
        frame->color_range = colour.range;
        frame->colorspace = colour.space;
        ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
        const int values[3] = {colour.y, colour.u, colour.v};
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? 480 : 240;
            for (int y = 0; y < rows; ++y) {
                std::fill_n(frame->data[plane] + y * frame->linesize[plane], plane == 0 ? 854 : 427,
                            static_cast<uint8_t>(values[plane]));
            }
        }
        const pc::RgbImage picture = Scaled(*frame, true);
        const uint8_t* middle = picture.pixels.data() + (100 * 320 + 160) * 3;
        EXPECT_NEAR(middle[0], colour.r, 1);
        EXPECT_NEAR(middle[1], colour.g, 1);
        EXPECT_NEAR(middle[2], colour.b, 1);
        // Letterboxed 16:9: the bars stay black.
        EXPECT_EQ(picture.pixels[0], 0);
        EXPECT_EQ(picture.pixels[(5 * 320 + 160) * 3 + 1], 0);
    }
}

// What the own filters do not take goes through swscale as before, to the bit.
TEST(PictureScaler, OtherPicturesAreSwscales) {
    const Frame deep =
        MakePicture(AV_PIX_FMT_YUV422P10LE, 854, 480, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED);
    const Frame plain =
        MakePicture(AV_PIX_FMT_YUV420P, 854, 480, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED);
    ASSERT_TRUE(deep && plain);
    EXPECT_EQ(Scaled(*deep, true).pixels, Scaled(*deep, false).pixels);
    convert::Orientation turned;
    turned.transpose = true;
    turned.flip_x = true;
    EXPECT_EQ(Scaled(*plain, true, convert::Fit::Letterbox, turned).pixels,
              Scaled(*plain, false, convert::Fit::Letterbox, turned).pixels);
    EXPECT_EQ(
        Scaled(*plain, true, convert::Fit::Letterbox, {}, convert::ScaleLight::Linear).pixels,
        Scaled(*plain, false, convert::Fit::Letterbox, {}, convert::ScaleLight::Linear).pixels);
}

// A scaler that meets a new size reconfigures itself: pictures of two sizes in turn each come
// out as a fresh scaler makes them.
TEST(PictureScaler, SizesInTurn) {
    const Frame small =
        MakePicture(AV_PIX_FMT_YUV420P, 640, 480, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED);
    const Frame large =
        MakePicture(AV_PIX_FMT_YUV420P, 1920, 1080, AVCOL_RANGE_MPEG, AVCOL_SPC_UNSPECIFIED);
    ASSERT_TRUE(small && large);
    convert::PictureScaler scaler(convert::Fit::Letterbox, 320, 200);
    pc::RgbImage picture;
    for (const AVFrame* frame : {small.get(), large.get(), small.get()}) {
        ASSERT_TRUE(scaler.Scale(*frame, 0, picture));
        EXPECT_EQ(picture.pixels, Scaled(*frame, true).pixels);
    }
}

// The AVX2 code and the plain code give the same bits: the plain code is what a processor
// without AVX2 would run, and what the sanitizer builds test.
TEST(SincScaler, WideAndPlainCodeAgreeToTheBit) {
    if (!convert::SincScaler::Faster()) {
        GTEST_SKIP() << "no AVX2 here: only the plain code runs";
    }
    struct Shape {
        AVPixelFormat format;
        int width, height, out_width, out_height;
        bool reduce;
    };
    const Shape shapes[] = {
        {AV_PIX_FMT_YUV420P, 854, 480, 320, 150, true},
        {AV_PIX_FMT_YUV422P, 641, 479, 317, 203, false}, // odd sizes: the plain tails too
        {AV_PIX_FMT_YUV444P, 160, 120, 320, 200, false},
    };
    for (const Shape& shape : shapes) {
        const Frame frame =
            MakePicture(shape.format, shape.width, shape.height, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709);
        ASSERT_TRUE(frame);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(shape.format);
        convert::SincScalerShape sizes;
        sizes.width = shape.width;
        sizes.height = shape.height;
        sizes.chroma_shift_x = descriptor->log2_chroma_w;
        sizes.chroma_shift_y = descriptor->log2_chroma_h;
        sizes.reduce = shape.reduce;
        sizes.reduced_width = 2 * shape.out_width;
        sizes.reduced_height = 2 * shape.out_height;
        sizes.out_width = shape.out_width;
        sizes.out_height = shape.out_height;
        std::copy_n(sws_getCoefficients(SWS_CS_ITU709), 4, sizes.coefficients);
        std::vector<uint8_t> pictures[2];
        for (int wide = 0; wide < 2; ++wide) {
            convert::SincScaler scaler;
            ASSERT_TRUE(scaler.Configure(sizes, wide == 1));
            pictures[wide].assign(static_cast<size_t>(shape.out_width) * shape.out_height * 3, 0);
            scaler.Scale(frame->data, frame->linesize, pictures[wide].data(), shape.out_width * 3);
        }
        EXPECT_EQ(pictures[0], pictures[1]) << shape.width << "x" << shape.height;
    }
}

} // namespace
