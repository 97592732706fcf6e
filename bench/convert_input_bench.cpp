// kesconvert on the inputs users have, measured side by side in one run.
//
//   convert_input_bench speed [SECONDS [KESCONVERT...]]
//                                         at 480p, 1080p and 4K (H.264, AAC stereo 48 kHz,
//                                         29.97 fps): kesconvert with 1, 2 and 4 threads against
//                                         `ffmpeg -threads N -i SRC -f null -` (decoding alone),
//                                         and both on every core, as they run by default,
//                                         with kesconvert's peak resident memory; other builds
//                                         of kesconvert named after it are timed in the same
//                                         rounds, for a before and after in one run
//   convert_input_bench identity KESCONVERT
//                                         the movies of this build's kesconvert and of another
//                                         build compared byte for byte, both --dither values,
//                                         on generated sources and the videos of opencv-doc
//                                         when installed; exit 1 if any differ
//   convert_input_bench drift [MINUTES]   a flash and a beep every 2 s for 10 minutes (29.97 fps,
//                                         44.1 kHz): how far each beep's first sample is from
//                                         the start of its flash's chunk in the movie
//
// The sources are made with ffmpeg in a temporary directory. kesconvert is the one beside this
// program's directory. Each timing is the best of three after a warm-up run, the programs
// compared taking turns.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "convert_input_bench: %s\n", message.c_str());
    std::exit(1);
}

struct Ran {
    bool ok = false;
    double seconds = 0;
    long peak_kib = 0;
};

// Runs a program (no shell), its output thrown away: its wall time and peak resident memory.
Ran Run(const std::vector<std::string>& arguments) {
    std::fflush(stdout);
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
            dup2(null, STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    struct timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    Ran ran;
    ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ran.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                  static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
    ran.peak_kib = usage.ru_maxrss;
    return ran;
}

// The best of three runs of each program after a warm-up run of each, the programs taking turns
// so that the machine's load weighs the same on all.
std::vector<Ran> Best(const std::vector<std::vector<std::string>>& programs) {
    std::vector<Ran> best(programs.size());
    for (Ran& ran : best)
        ran.seconds = 1e30;
    for (int run = 0; run < 4; ++run) {
        for (size_t i = 0; i < programs.size(); ++i) {
            const std::vector<std::string>& arguments = programs[i];
            const Ran ran = Run(arguments);
            if (!ran.ok)
                Fail("failed: " + arguments[0] + " " + arguments[arguments.size() - 2]);
            const long peak = std::max(best[i].peak_kib, ran.peak_kib);
            if (run > 0 && ran.seconds < best[i].seconds)
                best[i] = ran;
            best[i].peak_kib = peak;
        }
    }
    return best;
}

// A testsrc2 source of `size` and `seconds`, H.264 with AAC stereo at 29.97 fps.
void MakeSource(const std::string& size, const std::string& seconds, const std::string& path) {
    if (!Run({"ffmpeg",
              "-nostdin",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc2=size=" + size + ":rate=30000/1001",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000",
              "-t",
              seconds,
              "-ac",
              "2",
              "-c:v",
              "libx264",
              "-preset",
              "veryfast",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              path})
             .ok)
        Fail("ffmpeg could not make a " + size + " source");
}

void Speed(const std::filesystem::path& directory, const std::vector<std::string>& kesconverts,
           const std::string& seconds) {
    struct Size {
        const char* name;
        const char* size;
    } sizes[] = {{"480p", "854x480"}, {"1080p", "1920x1080"}, {"4K", "3840x2160"}};
    for (size_t i = 1; i < kesconverts.size(); ++i)
        std::printf("build %zu: %s\n", i + 1, kesconverts[i].c_str());
    std::printf("%-6s %7s %10s %11s %7s %9s", "size", "threads", "decode s", "kesconvert s",
                "ratio", "peak MiB");
    for (size_t i = 1; i < kesconverts.size(); ++i)
        std::printf("  build %zu s  ratio", i + 1);
    std::printf("\n");
    for (const Size& size : sizes) {
        const std::string source = (directory / (std::string(size.name) + ".mp4")).string();
        MakeSource(size.size, seconds, source);
        const std::string movie = (directory / "movie.ksq").string();
        // 0: both programs as they are run by default, on every core.
        for (const int threads : {1, 2, 4, 0}) {
            const std::vector<std::string> count =
                threads > 0 ? std::vector<std::string>{"-threads", std::to_string(threads)}
                            : std::vector<std::string>{};
            std::vector<std::vector<std::string>> programs{{"ffmpeg", "-nostdin"}};
            programs[0].insert(programs[0].end(), count.begin(), count.end());
            programs[0].insert(programs[0].end(), {"-i", source, "-f", "null", "-"});
            for (const std::string& kesconvert : kesconverts) {
                programs.push_back({kesconvert, "--quiet"});
                if (threads > 0)
                    programs.back().insert(programs.back().end(),
                                           {"--threads", std::to_string(threads)});
                programs.back().insert(programs.back().end(), {source, movie});
            }
            const std::vector<Ran> best = Best(programs);
            const double decode = best[0].seconds;
            const std::string label = threads > 0 ? std::to_string(threads) : "all";
            std::printf("%-6s %7s %10.3f %11.3f %7.2f %9.1f", size.name, label.c_str(), decode,
                        best[1].seconds, best[1].seconds / decode,
                        static_cast<double>(best[1].peak_kib) / 1024.0);
            for (size_t i = 2; i < best.size(); ++i)
                std::printf("  %9.3f %6.2f", best[i].seconds, best[i].seconds / decode);
            std::printf("\n");
        }
    }
}

// The bytes of a file; empty when it cannot be read.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether two builds of kesconvert make the same movies: generated sources of every kind of
// picture the engine meets (sharp synthetic patterns, flat fields, gradients, slow drift, a fade,
// fine noise on an even tone) and real videos, with both choices of picture, this build on one
// thread and on four (the other build on four).
int Identity(const std::filesystem::path& directory, const std::string& kesconvert,
             const std::string& other) {
    struct Source {
        std::string name, filter, seconds;
    };
    const std::vector<Source> generated = {
        {"testsrc2 480p", "testsrc2=size=854x480:rate=30000/1001", "4"},
        {"smptebars", "smptebars=size=640x480:rate=25", "3"},
        {"mandelbrot", "mandelbrot=size=640x400:rate=25", "3"},
        {"slow gradient", "gradients=size=640x400:rate=25:speed=0.02", "3"},
        {"cellular automaton", "cellauto=size=320x200:rate=25", "3"},
        {"testsrc2 1080p", "testsrc2=size=1920x1080:rate=30000/1001", "2"},
        {"noise on olive", "color=c=0x808040:size=640x480:rate=25,noise=alls=12:allf=t", "3"},
        {"fade from black", "color=c=black:size=640x480:rate=25,fade=in:0:75", "3"},
    };
    std::vector<std::pair<std::string, std::string>> sources; // name, path
    for (size_t i = 0; i < generated.size(); ++i) {
        const std::string path = (directory / ("source" + std::to_string(i) + ".mp4")).string();
        if (!Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", generated[i].filter, "-t",
                  generated[i].seconds, "-c:v", "libx264", "-pix_fmt", "yuv420p", path})
                 .ok)
            Fail("ffmpeg could not make the " + generated[i].name + " source");
        sources.push_back({generated[i].name, path});
    }
    const std::filesystem::path videos = "/usr/share/doc/opencv-doc/examples/data";
    for (const char* name : {"vtest.avi", "tree.avi", "Megamind.avi"}) {
        if (std::filesystem::exists(videos / name))
            sources.push_back({name, (videos / name).string()});
    }
    int different = 0;
    for (const auto& [name, path] : sources) {
        for (const char* dither : {"pattern", "none"}) {
            std::string movies[3];
            const std::string builds[3][2] = {{kesconvert, "1"}, {kesconvert, "4"}, {other, "4"}};
            for (int b = 0; b < 3; ++b) {
                const std::string movie =
                    (directory / ("movie" + std::to_string(b) + ".ksq")).string();
                if (!Run({builds[b][0], "--quiet", "--threads", builds[b][1], "--dither", dither,
                          "--duration", "30", path, movie})
                         .ok)
                    Fail(builds[b][0] + " failed on " + name);
                movies[b] = Contents(movie);
            }
            const bool same =
                !movies[0].empty() && movies[0] == movies[1] && movies[0] == movies[2];
            different += same ? 0 : 1;
            std::printf("%-20s --dither %-8s %9zu bytes  %s\n", name.c_str(), dither,
                        movies[0].size(), same ? "identical" : "DIFFERENT");
        }
    }
    std::printf("%s\n", different == 0 ? "all movies identical" : "some movies differ");
    return different == 0 ? 0 : 1;
}

void Drift(const std::filesystem::path& directory, const std::string& kesconvert,
           const std::string& minutes) {
    const double length = std::stod(minutes) * 60;
    const std::string source = (directory / "drift.mkv").string();
    // A flash on the source picture nearest each even second (n = round(2 k x 29.97)), a beep
    // from that picture's own time.
    const std::string flash = "gt(n,0)*eq(n,round(2*floor(n/(2*30000/1001)+0.5)*30000/1001))";
    const std::string beep = "st(0,floor(t/2+0.5));st(1,round(2*ld(0)*30000/1001)*1001/30000);"
                             "if(gt(ld(0),0)*gte(t,ld(1))*lt(t,ld(1)+0.1),0.8*sin(2*PI*800*t),0)";
    if (!Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
              "color=black:s=160x120:r=30000/1001:d=" + std::to_string(length) +
                  ",drawbox=x=0:y=0:w=160:h=120:color=white:t=fill:enable='" + flash + "'",
              "-f", "lavfi", "-i", "aevalsrc='" + beep + "':s=44100:d=" + std::to_string(length),
              "-c:v", "ffv1", "-c:a", "pcm_s16le", source})
             .ok)
        Fail("ffmpeg could not make the drift source");
    const std::string movie_path = (directory / "drift.ksq").string();
    const Ran converted = Run({kesconvert, "--quiet", source, movie_path});
    if (!converted.ok)
        Fail("kesconvert failed on the drift source");
    std::ifstream in(movie_path, std::ios::binary);
    const std::string movie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t chunk = static_cast<uint8_t>(movie[6]) | static_cast<uint8_t>(movie[7]) << 8;
    const unsigned rate = static_cast<uint8_t>(movie[4]) | static_cast<uint8_t>(movie[5]) << 8;
    const size_t stride = 2000 + chunk;
    const std::string black = movie.substr(12, 2000);
    std::vector<size_t> flashes, beeps;
    bool lit = false, loud = false;
    size_t quiet = 0;
    for (size_t frame = 0; 12 + (frame + 1) * stride <= movie.size(); ++frame) {
        const size_t at = 12 + frame * stride;
        const bool white = movie.compare(at, 2000, black) != 0;
        if (white && !lit)
            flashes.push_back(frame);
        lit = white;
        for (size_t i = 0; i < chunk; ++i) {
            const bool sample = std::abs(static_cast<uint8_t>(movie[at + 2000 + i]) - 127) > 40;
            if (sample && !loud)
                beeps.push_back(frame * chunk + i);
            quiet = sample ? 0 : quiet + 1;
            loud = sample || (loud && quiet < chunk);
        }
    }
    if (flashes.size() != beeps.size() || flashes.empty())
        Fail(std::to_string(flashes.size()) + " flashes but " + std::to_string(beeps.size()) +
             " beeps");
    double worst = 0, first = 0, last = 0;
    for (size_t i = 0; i < flashes.size(); ++i) {
        const double offset =
            (static_cast<double>(beeps[i]) - static_cast<double>(flashes[i] * chunk)) /
            static_cast<double>(rate) * 1000.0;
        worst = std::max(worst, std::abs(offset));
        if (i == 0)
            first = offset;
        last = offset;
    }
    std::printf("%zu flashes and beeps over %.0f s at %u Hz, %zu samples a frame\n", flashes.size(),
                length, rate, chunk);
    std::printf("beep after flash: first %+.2f ms, last %+.2f ms, largest %.2f ms (half a frame "
                "is %.2f ms)\n",
                first, last, worst, 500.0 * static_cast<double>(chunk) / rate);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "speed";
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                            ("convert_input_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string kesconvert =
        (std::filesystem::absolute(argv[0]).parent_path().parent_path() / "kesconvert").string();
    int status = 0;
    if (mode == "speed") {
        std::vector<std::string> kesconverts{kesconvert};
        for (int i = 3; i < argc; ++i)
            kesconverts.push_back(std::filesystem::absolute(argv[i]).string());
        Speed(directory, kesconverts, argc > 2 ? argv[2] : "10");
    } else if (mode == "identity" && argc == 3)
        status = Identity(directory, kesconvert, std::filesystem::absolute(argv[2]).string());
    else if (mode == "drift")
        Drift(directory, kesconvert, argc > 2 ? argv[2] : "10");
    else
        Fail("speed [SECONDS [KESCONVERT...]], identity KESCONVERT or drift [MINUTES]");
    std::filesystem::remove_all(directory);
    return status;
}
