// How fast kesconvert turns a 30 fps video into a movie with all cores, against decoding and
// scaling the same video alone through the converter's own video source, and against real time,
// all measured in one run on the same file.
//
//   convert_speed_bench [VIDEO [path-to-kesconvert]]
//
// Without VIDEO it makes one with ffmpeg: 20 seconds of the testsrc2 pattern at 640x480 and
// 30 fps in H.264, with a tone. kesconvert defaults to ../kesconvert beside this program's
// directory. Each side runs several times after a warm-up and the best time counts, so the page
// cache and start-up weigh the same on both. The decoder and the picture engine in this process
// (no sound, no file) are timed too, to show where the time goes, and kesconvert on one thread,
// with the sharp picture (--dither none) and with the second look (--refine, on all cores and on
// one thread).
#include "convert/picture_encoder.h"
#include "convert/video_source.h"
#include "pc/capture/rom_font.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 3;
constexpr double kSourceSeconds = 20;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "convert_speed_bench: %s\n", message.c_str());
    std::exit(1);
}

// Runs a program with its arguments (no shell), its output thrown away; true when it exits 0.
bool Run(const std::vector<std::string>& arguments) {
    std::fflush(stdout); // the child must not write this process's pending output again
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double BestSeconds(const std::function<void()>& work) {
    double best = 1e30;
    for (int run = 0; run <= kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (run > 0) // run 0 only warms the cache
            best = std::min(best, took.count());
    }
    return best;
}

std::unique_ptr<convert::VideoSource> OpenOrFail(const std::string& path, int threads = 0) {
    std::string error;
    convert::VideoSourceOptions options;
    options.threads = threads;
    std::unique_ptr<convert::VideoSource> video = convert::VideoSource::Open(path, options, &error);
    if (!video)
        Fail(error);
    return video;
}

// Every picture of the video; returns how many there were.
int64_t DecodeAll(const std::string& path, convert::PictureEncoder* encoder, int threads = 0) {
    std::unique_ptr<convert::VideoSource> video = OpenOrFail(path, threads);
    pc::RgbImage picture;
    int64_t pictures = 0;
    while (video->Next(picture)) {
        if (encoder)
            encoder->EncodeNext(picture);
        ++pictures;
    }
    if (!video->error().empty())
        Fail(video->error());
    return pictures;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                            ("convert_speed_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::string video = argc > 1 ? argv[1] : "";
    if (video.empty()) {
        video = (directory / "source.mp4").string();
        const std::string seconds = std::to_string(kSourceSeconds);
        if (!Run({"ffmpeg", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30", "-f",
                  "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", seconds, "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", video}))
            Fail("ffmpeg could not make the source video");
    }
    const std::filesystem::path kesconvert =
        argc > 2 ? std::filesystem::absolute(argv[2])
                 : std::filesystem::absolute(argv[0]).parent_path().parent_path() / "kesconvert";

    const convert::VideoInfo info = OpenOrFail(video)->info();
    int64_t pictures = 0;
    const double decode = BestSeconds([&] { pictures = DecodeAll(video, nullptr); });
    const double real_time = static_cast<double>(pictures) / info.frame_rate;
    std::printf("source: %s, %lld pictures at %.3f fps, %.2f s\n", video.c_str(),
                static_cast<long long>(pictures), info.frame_rate, real_time);
    std::printf("decoding and scaling alone:        %8.3f s\n", decode);
    const double decode_one = BestSeconds([&] { DecodeAll(video, nullptr, 1); });
    std::printf("the same, one thread:              %8.3f s\n", decode_one);

    std::string error;
    const std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font)
        Fail(error);
    convert::PictureEncoder encoder(font->cga, convert::PictureEncoderOptions{});
    const double engine = BestSeconds([&] {
        encoder.Reset();
        DecodeAll(video, &encoder);
    });
    std::printf("decoding and the picture engine:   %8.3f s  (%.2f times decoding alone)\n", engine,
                engine / decode);
    convert::PictureEncoderOptions one_thread;
    one_thread.threads = 1;
    convert::PictureEncoder single(font->cga, one_thread);
    const double engine_one = BestSeconds([&] {
        single.Reset();
        DecodeAll(video, &single, 1);
    });
    std::printf("the same, one thread:              %8.3f s  (%.2f times decoding alone)\n",
                engine_one, engine_one / decode_one);

    if (!std::filesystem::exists(kesconvert)) {
        std::printf("kesconvert: none at %s\n", kesconvert.c_str());
    } else {
        const std::string movie = (directory / "movie.ksq").string();
        const double whole = BestSeconds([&] {
            if (!Run({kesconvert.string(), "--quiet", video, movie}))
                Fail("kesconvert failed on " + video);
        });
        std::printf("kesconvert, all cores:             %8.3f s  (%.2f times decoding alone)\n",
                    whole, whole / decode);
        std::printf("kesconvert against real time:      %8.1f times faster (target at least 10)\n",
                    real_time / whole);
        const double one = BestSeconds([&] {
            if (!Run({kesconvert.string(), "--quiet", "--threads", "1", video, movie}))
                Fail("kesconvert failed on " + video);
        });
        std::printf(
            "kesconvert, one thread:            %8.3f s  (%.1f times faster than real time)\n", one,
            real_time / one);
        const double sharp = BestSeconds([&] {
            if (!Run({kesconvert.string(), "--quiet", "--dither", "none", video, movie}))
                Fail("kesconvert failed on " + video);
        });
        std::printf("kesconvert --dither none, all cores: %6.3f s  (%.1f times faster than real "
                    "time)\n",
                    sharp, real_time / sharp);
        const double refined = BestSeconds([&] {
            if (!Run({kesconvert.string(), "--quiet", "--refine", video, movie}))
                Fail("kesconvert failed on " + video);
        });
        std::printf(
            "kesconvert --refine, all cores:    %8.3f s  (%.1f times faster than real time)\n",
            refined, real_time / refined);
        const double refined_one = BestSeconds([&] {
            if (!Run({kesconvert.string(), "--quiet", "--refine", "--threads", "1", video, movie}))
                Fail("kesconvert failed on " + video);
        });
        std::printf(
            "kesconvert --refine, one thread:   %8.3f s  (%.1f times faster than real time)\n",
            refined_one, real_time / refined_one);
    }
    std::filesystem::remove_all(directory);
    return 0;
}
