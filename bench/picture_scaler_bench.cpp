// The scaler's cost per picture and its two paths' likeness, on a video's decoded pictures.
//
//   picture_scaler_bench VIDEO [PICTURES] [FIT]     (PICTURES default 60; FIT
//   letterbox|crop|stretch)
//
// Decodes the first PICTURES pictures, then scales them all on one thread, several rounds,
// through swscale alone (its three steps timed one by one, as the scaler runs them: the bilinear
// reduction, the Lanczos step into 16-bit 4:4:4, the matrix into RGB) and through the scaler as
// it is (our own filters where they apply). Prints milliseconds per picture for each, and the
// largest difference and the PSNR of the two paths' pictures over every pixel; with
// SHOW_DIFFERENCES set in the environment, also every sample more than a level apart.
#include "convert/media_file.h"
#include "convert/picture_scaler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a run cannot bend a figure.
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Returns at most `count` pictures. The loop ends at the first result other than a frame, so a
// short video gives fewer, perhaps none, and the caller must check for an empty list. Failing to
// open the video or its decoder ends the program.
std::vector<convert::FramePointer> Decode(const std::string& path, int count) {
    std::string error;
    auto demuxer = convert::Demuxer::Open(path, &error);
    if (!demuxer || demuxer->stream_index(convert::Demuxer::Video) < 0) {
        std::fprintf(stderr, "picture_scaler_bench: %s\n", error.c_str());
        std::exit(1);
    }
    demuxer->Close(convert::Demuxer::Audio);
    AVStream& stream = *demuxer->format().streams[demuxer->stream_index(convert::Demuxer::Video)];
    auto codec = convert::OpenDecoder(stream, 0, path, &error);
    if (!codec) {
        std::fprintf(stderr, "picture_scaler_bench: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<convert::FramePointer> frames;
    AVPacket* packet = av_packet_alloc();
    bool flushing = false;
    while (static_cast<int>(frames.size()) < count) {
        // Each picture gets a frame of its own because the list keeps them all for the later
        // rounds; the one packet is reused for every call.
        convert::FramePointer frame(av_frame_alloc());
        if (convert::DecodeFrame(*demuxer, convert::Demuxer::Video, *codec, *packet, *frame,
                                 flushing, &error) != convert::Decoded::Frame) {
            break;
        }
        frames.push_back(std::move(frame));
    }
    av_packet_free(&packet);
    return frames;
}

// The swscale path's three steps, timed apart: what the scaler did before its own filters, for
// a source whose whole picture is shown at `width` x `height` (letterbox or stretch).
struct StepTimes {
    // In seconds: running totals while the rounds go on, means per picture in the value returned.
    // `reduce` stays 0 when the source is too small for the reduction.
    double reduce = 0, lanczos = 0, rgb = 0;
};

// Needs at least one frame, and frames that all share the first one's size and format, since the
// contexts and buffers are made once from that frame. The pictures are overwritten and never
// looked at; the times are the whole result.
StepTimes TimeSwscaleSteps(const std::vector<convert::FramePointer>& frames, int width, int height,
                           int rounds) {
    const AVFrame& first = *frames.front();
    auto format = static_cast<AVPixelFormat>(first.format);
    // The J formats lay out their planes just as the plain ones do and differ in the range of the
    // samples, so the plain name describes the same memory to swscale.
    if (format == AV_PIX_FMT_YUVJ420P) {
        format = AV_PIX_FMT_YUV420P;
    } else if (format == AV_PIX_FMT_YUVJ422P) {
        format = AV_PIX_FMT_YUV422P;
    } else if (format == AV_PIX_FMT_YUVJ444P) {
        format = AV_PIX_FMT_YUV444P;
    }
    // Both sides must be at least 2.5 times the target. For a 320x180 target a 1280x720 source
    // passes (800 and 450 are needed) and is first reduced to 640x360, leaving Lanczos an exact
    // halving; a 640x360 source goes to Lanczos directly.
    const bool reduce = first.width >= 2.5 * width && first.height >= 2.5 * height;
    const int reduced_width = reduce ? 2 * width : first.width;
    const int reduced_height = reduce ? 2 * height : first.height;
    const int flags = SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
    SwsContext* reducer =
        reduce ? sws_getContext(first.width, first.height, format, reduced_width, reduced_height,
                                format, SWS_BILINEAR, nullptr, nullptr, nullptr)
               : nullptr;
    // Without a reduction the reduced size equals the source's, so this one context serves both
    // cases.
    SwsContext* lanczos = sws_getContext(reduced_width, reduced_height, format, width, height,
                                         AV_PIX_FMT_YUV444P16, flags, nullptr, nullptr, nullptr);
    // Input and output have the same size, so this step resamples no luma and its time is that of
    // the colour conversion.
    SwsContext* colours = sws_getContext(
        width, height, AV_PIX_FMT_YUV444P16, width, height, AV_PIX_FMT_RGB24,
        SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    // The last argument, 1, packs the rows without padding; av_image_fill_arrays below must be
    // given the same alignment, or its strides would run past the buffer.
    std::vector<uint8_t> reduced(
        static_cast<size_t>(av_image_get_buffer_size(format, reduced_width, reduced_height, 1)));
    std::vector<uint8_t> sixteen(
        static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV444P16, width, height, 1)));
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint8_t* reduced_planes[4] = {};
    int reduced_strides[4] = {};
    av_image_fill_arrays(reduced_planes, reduced_strides, reduced.data(), format, reduced_width,
                         reduced_height, 1);
    uint8_t* sixteen_planes[4] = {};
    int sixteen_strides[4] = {};
    av_image_fill_arrays(sixteen_planes, sixteen_strides, sixteen.data(), AV_PIX_FMT_YUV444P16,
                         width, height, 1);
    uint8_t* rgb_planes[4] = {rgb.data()};
    const int rgb_strides[4] = {width * 3};
    StepTimes times;
    for (int round = 0; round < rounds; ++round) {
        for (const convert::FramePointer& frame : frames) {
            // Lanczos reads the decoded frame itself unless the reduction below points these at
            // its own output.
            const uint8_t* const* input = frame->data;
            const int* input_strides = frame->linesize;
            auto start = Clock::now();
            if (reducer != nullptr) {
                sws_scale(reducer, frame->data, frame->linesize, 0, frame->height, reduced_planes,
                          reduced_strides);
                input = reduced_planes;
                input_strides = reduced_strides;
                times.reduce += Seconds(start);
            }
            start = Clock::now();
            sws_scale(lanczos, input, input_strides, 0, reduced_height, sixteen_planes,
                      sixteen_strides);
            times.lanczos += Seconds(start);
            start = Clock::now();
            sws_scale(colours, sixteen_planes, sixteen_strides, 0, height, rgb_planes, rgb_strides);
            times.rgb += Seconds(start);
        }
    }
    // sws_freeContext accepts null, which the reducer is when there was no reduction.
    sws_freeContext(reducer);
    sws_freeContext(lanczos);
    sws_freeContext(colours);
    const double pictures = static_cast<double>(rounds) * frames.size();
    return {times.reduce / pictures, times.lanczos / pictures, times.rgb / pictures};
}

} // namespace

// Everything is decoded before any clock starts, so decoding is in none of the times. The
// comparison has to come before the step timing, which takes its target size from the bounds found
// there.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: picture_scaler_bench VIDEO [PICTURES] [FIT]\n");
        return 2;
    }
    // Text that is not a number reads as 0 and becomes 1 picture.
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    convert::Fit fit = convert::Fit::Letterbox;
    if (argc > 3 && std::string(argv[3]) == "crop") {
        fit = convert::Fit::Crop;
    } else if (argc > 3 && std::string(argv[3]) == "stretch") {
        fit = convert::Fit::Stretch;
    }
    const std::vector<convert::FramePointer> frames = Decode(argv[1], count);
    if (frames.empty()) {
        std::fprintf(stderr, "picture_scaler_bench: %s: no pictures\n", argv[1]);
        return 1;
    }
    const AVFrame& first = *frames.front();
    // FFmpeg gives a numerator of 0 when the pixel shape is unknown; the scaler is handed 0 for
    // that.
    const double aspect = first.sample_aspect_ratio.num > 0 ? av_q2d(first.sample_aspect_ratio) : 0;
    // Aims at about 600 scalings a path: 60 pictures get 10 rounds, 7 get 85, and more than 600
    // still get one.
    const int rounds = std::max(1, 600 / static_cast<int>(frames.size()));

    // Index 0 is swscale alone and 1 our own filters, here and in `seconds`.
    std::vector<pc::RgbImage> pictures[2];
    double seconds[2] = {};
    for (int path = 0; path < 2; ++path) {
        convert::PictureScaler scaler(fit, 320, 200);
        scaler.UseOwnFilters(path == 1);
        pictures[path].resize(frames.size());
        // An untimed pass over every picture: it catches a failure before the rounds, which ignore
        // the result, and keeps first-use costs out of the time.
        for (size_t i = 0; i < frames.size(); ++i) {
            if (!scaler.Scale(*frames[i], aspect, pictures[path][i])) {
                std::fprintf(stderr, "picture_scaler_bench: cannot scale\n");
                return 1;
            }
        }
        const auto start = Clock::now();
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < frames.size(); ++i) {
                scaler.Scale(*frames[i], aspect, pictures[path][i]);
            }
        }
        seconds[path] = Seconds(start) / (static_cast<double>(rounds) * frames.size());
    }

    int most = 0;
    size_t counts[4] = {}; // pixels' samples that differ by 0, 1, 2, more
    double squares = 0;
    size_t samples = 0;
    // Left, top, right, bottom, the last two exclusive. They start inside out, so if every sample
    // is black right stays below left and the step timing is skipped.
    int bounds[4] = {320, 200, 0, 0}; // the scaled picture's extent in the raster
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& a = pictures[0][i].pixels;
        const auto& b = pictures[1][i].pixels;
        // Sample k is colour k % 3 of pixel k / 3, in rows of 320. For k = 1925 that is pixel 641:
        // x 1, y 2, colour 2.
        for (size_t k = 0; k < a.size(); ++k) {
            const int difference = std::abs(int{a[k]} - int{b[k]});
            most = std::max(most, difference);
            ++counts[std::min(difference, 3)];
            if (difference > 1 && std::getenv("SHOW_DIFFERENCES") != nullptr) {
                std::printf("picture %zu at %zu,%zu colour %zu: %d against %d\n", i, k / 3 % 320,
                            k / 3 / 320, k % 3, a[k], b[k]);
            }
            squares += static_cast<double>(difference) * difference;
            // A pixel lit in either path widens the bounds, and they grow over all pictures, so
            // one dark picture does not shrink them.
            if (a[k] != 0 || b[k] != 0) {
                const int x = static_cast<int>(k / 3 % 320);
                const int y = static_cast<int>(k / 3 / 320);
                bounds[0] = std::min(bounds[0], x);
                bounds[1] = std::min(bounds[1], y);
                bounds[2] = std::max(bounds[2], x + 1);
                bounds[3] = std::max(bounds[3], y + 1);
            }
        }
        samples += a.size();
    }
    // Identical pictures would divide by zero, hence the infinity. If every sample were off by 1,
    // this would give 48.1 dB.
    const double psnr =
        squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * samples / squares);
    const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(first.format));
    std::printf("%s: %dx%d %s, %zu pictures\n", argv[1], first.width, first.height,
                format != nullptr ? format : "?", frames.size());
    // A crop shows just part of the source, while the step timing scales whole frames, so its
    // figures would not apply.
    if (fit != convert::Fit::Crop && bounds[2] > bounds[0]) {
        const StepTimes steps =
            TimeSwscaleSteps(frames, bounds[2] - bounds[0], bounds[3] - bounds[1], rounds);
        std::printf("swscale steps (%dx%d): reduce %.3f ms, Lanczos %.3f ms, RGB %.3f ms\n",
                    bounds[2] - bounds[0], bounds[3] - bounds[1], steps.reduce * 1e3,
                    steps.lanczos * 1e3, steps.rgb * 1e3);
    }
    // swscale's own plain code against its SIMD code, the same filters: how far apart its
    // pictures are from one processor to another.
    {
        // swscale chooses its routines when a context is made, so the flags must be cleared before
        // this scaler exists. The setting holds for the whole process.
        av_force_cpu_flags(0);
        convert::PictureScaler plain(fit, 320, 200);
        plain.UseOwnFilters(false);
        int most_plain = 0;
        pc::RgbImage picture;
        for (size_t i = 0; i < frames.size(); ++i) {
            plain.Scale(*frames[i], aspect, picture);
            for (size_t k = 0; k < picture.pixels.size(); ++k) {
                most_plain = std::max(
                    most_plain, std::abs(int{picture.pixels[k]} - int{pictures[0][i].pixels[k]}));
            }
        }
        // Minus one ends the forcing and brings back the processor's detected flags.
        av_force_cpu_flags(-1);
        std::printf("swscale without SIMD against swscale: largest difference %d\n", most_plain);
    }

    // The ratio is swscale's time over the built scaler's: 0.9 ms against 0.3 ms prints 3.00, and
    // a figure below 1 means our filters were slower.
    std::printf("scaler per picture: swscale %.3f ms, as built %.3f ms (%.2f times cheaper)\n",
                seconds[0] * 1e3, seconds[1] * 1e3, seconds[0] / seconds[1]);
    std::printf("the two paths' pictures: largest difference %d, PSNR %.1f dB; samples off by 1: "
                "%zu, by 2: %zu, by more: %zu of %zu\n",
                most, psnr, counts[1], counts[2], counts[3], samples);
    return 0;
}
