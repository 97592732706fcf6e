// How fast kesplay plays a 10-minute movie in the sim clock: machine time against host wall
// time, and that wall time against cat reading the same file, in one run on one file.
//
//   sim_playback_bench [path-to-kesplay]   (default: ../kesplay beside this program's directory)
//
// The movie is 18000 chunks of a 2000-byte frame and 735 audio bytes at 22050 Hz (30 frames a
// second), so it plays for 600 seconds of machine time. Each command runs several times after a
// warm-up and the best time counts, so the page cache and process start-up weigh the same on
// every side. A run that has not ended after 300 seconds is stopped. Three ways to play: quiet (/q,
// no card), the default card with /q, and the default card with sound.
#include "machine_environment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kChunks = 18000;
constexpr int kFrameBytes = 2000;
constexpr int kAudioBytes = 735;
constexpr uint16_t kSampleRate = 22050;
constexpr double kMachineSeconds = static_cast<double>(kChunks) * kAudioBytes / kSampleRate;
constexpr int kRuns = 3;

void WriteMovie(const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::string header = "KSQF";
    header += static_cast<char>(kSampleRate & 0xFF);
    header += static_cast<char>(kSampleRate >> 8);
    header += static_cast<char>(kAudioBytes & 0xFF);
    header += static_cast<char>(kAudioBytes >> 8);
    header += std::string("\0\x28\x19\0", 4); // 40x25, no flags
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    uint32_t noise = 12345;
    std::vector<char> chunk(kFrameBytes + kAudioBytes);
    for (int k = 0; k < kChunks; ++k) {
        for (char& byte : chunk) {
            noise = noise * 1664525u + 1013904223u;
            byte = static_cast<char>(noise >> 24);
        }
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
}

struct Timing {
    double best_seconds = 1e30;
    bool failed = false;
};

Timing BestSeconds(const std::string& command) {
    Timing timing;
    for (int run = 0; run <= kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "sim_playback_bench: failed: %s\n", command.c_str());
            timing.failed = true;
            return timing;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Run 0 only warms the cache.
        if (run > 0)
            timing.best_seconds = std::min(timing.best_seconds, took.count());
    }
    return timing;
}

bool Contains(const std::filesystem::path& path, const char* text) {
    std::ifstream file(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path kesplay =
        argc > 1 ? std::filesystem::absolute(argv[1])
                 : std::filesystem::absolute(argv[0]).parent_path().parent_path() / "kesplay";
    if (!std::filesystem::exists(kesplay)) {
        std::fprintf(stderr, "sim_playback_bench: no kesplay at %s\n", kesplay.c_str());
        return 1;
    }
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("sim_playback_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    WriteMovie(directory / "movie.dat");
    ClearMachineSettings();

    const std::string in_directory = "cd '" + directory.string() + "' && ";
    const std::string machine = "KESPC_CLOCK=sim KESPC_DISPLAY=none KESPC_KEYS='n Enter' ";
    const Timing cat = BestSeconds(in_directory + "cat movie.dat > /dev/null");
    std::printf("movie: %d chunks, %.0f s of machine time, %ju bytes\n", kChunks, kMachineSeconds,
                static_cast<uintmax_t>(std::filesystem::file_size(directory / "movie.dat")));
    std::printf("cat movie > /dev/null: %.4f s\n\n", cat.best_seconds);

    struct Way {
        const char* name;
        const char* settings;
        const char* switches;
        int target; // times real time
    } ways[] = {
        {"quiet, no card", "KESPC_CARD=none ", "/q ", 2000},
        {"quiet, default card", "", "/q ", 2000},
        {"sound, default card", "", "", 1500},
    };
    for (const Way& way : ways) {
        const Timing play =
            BestSeconds(in_directory + machine + way.settings + "timeout 300 '" + kesplay.string() +
                        "' " + way.switches + "movie.dat > out.txt 2> err.txt");
        if (play.failed || !Contains(directory / "out.txt", "Playback statistics:")) {
            std::printf("%-20s did not play to the end; its last output:\n", way.name);
            std::fflush(stdout);
            std::system(("tail -c 400 '" + (directory / "out.txt").string() + "' '" +
                         (directory / "err.txt").string() + "'")
                            .c_str());
            std::printf("\n");
            continue;
        }
        std::printf("%-20s %.4f s: %.0f times real time (target at least %d), %.1f times cat\n",
                    way.name, play.best_seconds, kMachineSeconds / play.best_seconds, way.target,
                    play.best_seconds / cat.best_seconds);
    }
    std::filesystem::remove_all(directory);
    return 0;
}
