// Scaling in sRGB or in linear light: which input gives the picture engine the better movie?
//
//   scaling_light_compare [SECONDS] VIDEO...
//
// Each video's first SECONDS (default 4) are scaled both ways; each way is encoded by the
// picture engine and rendered with the ROM font; each rendering is scored against both scaled
// sources, so the table shows how a movie made from one scaling looks against the other too.
// Linear light is what a viewer's eye averages; sRGB is what the engine's error measure uses.
#include "convert/picture_encoder.h"
#include "convert/picture_metrics.h"
#include "convert/video_source.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<pc::RgbImage> Pictures(const std::string& path, double seconds,
                                   convert::ScaleLight light) {
    convert::VideoSourceOptions options;
    options.duration = seconds;
    options.light = light;
    std::string error;
    auto video = convert::VideoSource::Open(path, options, &error);
    if (!video) {
        std::fprintf(stderr, "scaling_light_compare: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<pc::RgbImage> pictures;
    pc::RgbImage picture;
    while (video->Next(picture))
        pictures.push_back(picture);
    return pictures;
}

pc::RgbImage Render(const pc::RomFont& font, const convert::TextCells& cells) {
    pc::TextScreen screen;
    screen.video_mode = 1;
    screen.columns = convert::kScreenColumns;
    screen.rows = convert::kScreenRows;
    screen.cells = cells.data();
    screen.cursor_start = 0x20;
    screen.blink_enabled = false;
    pc::RgbImage image;
    pc::RasterizeText(font, screen, pc::BlinkPhase{}, image);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    double seconds = 4;
    if (argc > 1 && std::atof(argv[1]) > 0 && std::string(argv[1]).find('/') == std::string::npos) {
        seconds = std::atof(argv[1]);
        first = 2;
    }
    std::string error;
    const auto font = pc::LoadRomFont(&error);
    if (!font) {
        std::fprintf(stderr, "scaling_light_compare: %s\n", error.c_str());
        return 1;
    }
    std::printf("| video | movie from | against | ssim_view | ssim_rgb | PSNR "
                "|\n|---|---|---|---|---|---|\n");
    for (int v = first; v < argc; ++v) {
        const std::vector<pc::RgbImage> sources[2] = {
            Pictures(argv[v], seconds, convert::ScaleLight::Srgb),
            Pictures(argv[v], seconds, convert::ScaleLight::Linear)};
        const char* names[2] = {"sRGB", "linear"};
        for (int made = 0; made < 2; ++made) {
            convert::PictureEncoder encoder(font->cga, {});
            std::vector<pc::RgbImage> rendered;
            for (const pc::RgbImage& picture : sources[made])
                rendered.push_back(Render(*font, encoder.EncodeNext(picture)));
            for (int against = 0; against < 2; ++against) {
                convert::PictureScores sum;
                const size_t n = std::min(rendered.size(), sources[against].size());
                for (size_t i = 0; i < n; ++i) {
                    const convert::PictureScores s =
                        convert::ScorePicture(rendered[i], sources[against][i]);
                    sum.ssim_view += s.ssim_view / n;
                    sum.ssim_rgb += s.ssim_rgb / n;
                    sum.psnr += s.psnr / n;
                }
                std::printf("| %s | %s | %s | %.3f | %.3f | %.2f |\n", argv[v], names[made],
                            names[against], sum.ssim_view, sum.ssim_rgb, sum.psnr);
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
