// How long kesmux takes to mux 3000 frames (2000-byte dumps, 22050 Hz audio at 30 frames a
// second) against cat copying the same bytes into one file, in the same run on the same files.
//
//   mux_bench [path-to-kesmux]     (default: ../kesmux beside this program's directory)
//
// Each command runs several times after a warm-up; the best time of each is compared, so the
// page cache and process start-up weigh the same on both sides.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrames = 3000;
constexpr int kFrameBytes = 2000;
constexpr int kChunkBytes = 735;
constexpr int kRuns = 15;

void WriteBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double BestSeconds(const std::string& command) {
    double best = 1e30;
    for (int run = 0; run <= kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "mux_bench: failed: %s\n", command.c_str());
            std::exit(1);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Run 0 only warms the cache.
        if (run > 0) {
            best = std::min(best, took.count());
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path kesmux =
        argc > 1 ? std::filesystem::absolute(argv[1])
                 : std::filesystem::absolute(argv[0]).parent_path().parent_path() / "kesmux";
    if (!std::filesystem::exists(kesmux)) {
        std::fprintf(stderr, "mux_bench: no kesmux at %s\n", kesmux.c_str());
        return 1;
    }
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("mux_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);

    uint32_t noise = 12345;
    auto next = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<char>(noise >> 24);
    };
    std::string names;
    for (int frame = 0; frame < kFrames; ++frame) {
        std::vector<char> dump(kFrameBytes);
        std::generate(dump.begin(), dump.end(), next);
        const std::string name = "bench" + std::to_string(frame) + ".dmp";
        WriteBytes(directory / name, dump);
        names += " " + name;
    }
    std::vector<char> audio(static_cast<size_t>(kFrames) * kChunkBytes);
    std::generate(audio.begin(), audio.end(), next);
    WriteBytes(directory / "bench.raw", audio);
    {
        std::ofstream answers(directory / "answers.txt", std::ios::trunc);
        answers << "bench\nbench.raw\n0\n" << kFrames - 1 << "\n22050\n30\n\n";
    }

    const std::string in_directory = "cd '" + directory.string() + "' && ";
    const double mux = BestSeconds(in_directory + "KESPC_CLOCK=sim KESPC_DISPLAY=none '" +
                                   kesmux.string() + "' < answers.txt > /dev/null");
    const double cat = BestSeconds(in_directory + "cat" + names + " bench.raw > cat.out");

    const auto movie_size = std::filesystem::file_size(directory / "bench.ksq");
    const auto cat_size = std::filesystem::file_size(directory / "cat.out");
    std::printf("kesmux: %.4f s for %ju bytes\n", mux, static_cast<uintmax_t>(movie_size));
    std::printf("cat:    %.4f s for %ju bytes\n", cat, static_cast<uintmax_t>(cat_size));
    std::printf("ratio:  %.2f (target at most 1.30)\n", mux / cat);
    std::filesystem::remove_all(directory);
    return 0;
}
