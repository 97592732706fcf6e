// Frames a second of the picture engine: PictureEncoder::EncodeNext on a moving picture in
// which every cell changes every frame (colour waves under noise), on one thread and on all
// cores. A 30 fps source converted at least 10 times faster than real time needs 300 frames a
// second from the whole converter, decoding and scaling included.
#include "convert/picture_encoder.h"
#include "pc/capture/rom_font.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<pc::RgbImage> MovingPictures() {
    std::vector<pc::RgbImage> pictures(16);
    uint32_t seed = 1;
    for (size_t frame = 0; frame < pictures.size(); ++frame) {
        pc::RgbImage& image = pictures[frame];
        image.Resize(convert::kPictureWidth, convert::kPictureHeight);
        const double phase = static_cast<double>(frame) * 0.2;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                uint8_t* p = &image.pixels[(y * image.width + x) * 3];
                const double waves[3] = {std::sin(x * 0.11 + phase),
                                         std::sin(y * 0.17 + x * 0.05 - phase),
                                         std::cos((x + y) * 0.07 + phase)};
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1103515245 + 12345;
                    const double noise = static_cast<double>(seed >> 16 & 31) - 16;
                    p[c] = static_cast<uint8_t>(
                        std::clamp(127.5 + 110 * waves[c] + noise, 0.0, 255.0));
                }
            }
        }
    }
    return pictures;
}

const pc::FontTable& Font() {
    static const pc::RomFont font = [] {
        std::string error;
        auto loaded = pc::LoadRomFont(&error);
        if (!loaded) {
            std::fprintf(stderr, "picture_encoder_bench: %s\n", error.c_str());
            std::exit(1);
        }
        return *loaded;
    }();
    return font.cga;
}

void BM_EncodeNext(benchmark::State& state) {
    static const std::vector<pc::RgbImage> pictures = MovingPictures();
    convert::PictureEncoderOptions options;
    options.threads = static_cast<int>(state.range(0));
    convert::PictureEncoder encoder(Font(), options);
    size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.EncodeNext(pictures[frame]));
        frame = (frame + 1) % pictures.size();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_EncodeNext)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
