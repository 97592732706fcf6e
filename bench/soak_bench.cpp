// Soak: a 10-minute movie played again and again in one process, in the sim clock, with the
// recording on, first quiet (/q), then with the card's sound. Every run of a mode must leave
// the same recording (screen.bin, audio-N.wav) and console output, byte for byte, and the
// process's memory must stay flat from run to run. Under AddressSanitizer the leak check at the
// end covers all the runs.
//
//   soak_bench [--runs N] [--seconds S]   (defaults: 20 runs of a 600-second movie)
//
// Prints, for each run, its host time, the process's peak and current resident memory and a
// hash of what it left; exits with 1 when two runs of a mode differ or a run does not end with
// exit code 0.
#include "fuzz/fuzz_harness.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrameBytes = 2000;
constexpr uint16_t kAudioBytes = 735;
constexpr uint16_t kSampleRate = 22050;
constexpr int kFramesPerSecond = kSampleRate / kAudioBytes;

// Every cell changes in every frame, so every frame is a screen record; the sound is a
// sawtooth, so every sample block differs from the one before. Written a chunk at a time: what
// the bench holds itself stays small beside what it measures.
void WriteMovie(const std::filesystem::path& path, int seconds) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string header = fuzzing::MovieHeader(kSampleRate, kAudioBytes, 0);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::string chunk(kFrameBytes + kAudioBytes, '\0');
    uint32_t noise = 12345;
    for (int k = 0; k < seconds * kFramesPerSecond; ++k) {
        for (int i = 0; i < kFrameBytes; ++i) {
            noise = noise * 1664525u + 1013904223u;
            chunk[i] = static_cast<char>(noise >> 24);
        }
        for (int i = 0; i < kAudioBytes; ++i)
            chunk[kFrameBytes + i] = static_cast<char>((k * kAudioBytes + i) & 0xFF);
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    if (!file.flush()) {
        std::fprintf(stderr, "soak_bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

// FNV-1a over a file's name and contents, read a block at a time.
uint64_t HashFile(uint64_t hash, const std::filesystem::path& path, uint64_t* bytes) {
    auto mix = [&hash](const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            hash ^= static_cast<unsigned char>(data[i]);
            hash *= 0x100000001B3ull;
        }
    };
    const std::string name = path.filename().string();
    mix(name.data(), name.size());
    std::ifstream file(path, std::ios::binary);
    char block[1 << 16];
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        mix(block, static_cast<size_t>(file.gcount()));
        *bytes += static_cast<uint64_t>(file.gcount());
    }
    return hash;
}

// The recording's files, then the console output.
uint64_t OutputHash(const std::filesystem::path& recording, const std::filesystem::path& console,
                    uint64_t* bytes) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(recording))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    files.push_back(console);
    uint64_t hash = 0xCBF29CE484222325ull;
    *bytes = 0;
    for (const std::filesystem::path& file : files)
        hash = HashFile(hash, file, bytes);
    return hash;
}

long PeakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentResidentKib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Standard output (the programs' console) goes to `path` while it lives.
class ConsoleToFile {
  public:
    explicit ConsoleToFile(const std::filesystem::path& path) {
        std::fflush(stdout);
        saved_ = dup(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (saved_ < 0 || fd < 0 || dup2(fd, 1) < 0) {
            std::perror("soak_bench: console file");
            std::exit(2);
        }
        close(fd);
    }
    ~ConsoleToFile() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    ConsoleToFile(const ConsoleToFile&) = delete;
    ConsoleToFile& operator=(const ConsoleToFile&) = delete;

  private:
    int saved_ = -1;
};

bool SoakMode(const char* mode, const std::vector<std::string>& arguments, int runs,
              const std::filesystem::path& work) {
    const std::filesystem::path recording = work / (std::string(mode) + "-recording");
    const std::filesystem::path console = work / (std::string(mode) + "-console.txt");
    uint64_t first_hash = 0;
    long first_peak = 0;
    bool identical = true;
    bool ended = true;
    for (int run = 1; run <= runs; ++run) {
        std::filesystem::remove_all(recording);
        std::filesystem::create_directory(recording);
        fuzzing::SetMachineEnvironment(
            {{"KESPC_KEYS", "n Enter"}, {"KESPC_RECORD", std::filesystem::absolute(recording)}});
        const auto start = std::chrono::steady_clock::now();
        int code;
        {
            ConsoleToFile to_file(console);
            code = fuzzing::RunKesplay(arguments);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        uint64_t bytes = 0;
        const uint64_t hash = OutputHash(recording, console, &bytes);
        const long peak = PeakResidentKib();
        if (run == 1) {
            first_hash = hash;
            first_peak = peak;
        }
        identical = identical && hash == first_hash;
        ended = ended && code == 0;
        std::printf("%-5s run %2d: exit %d, %6.2f s, peak %7ld KiB, now %7ld KiB, outputs %016llx "
                    "(%llu bytes)%s\n",
                    mode, run, code, took.count(), peak, CurrentResidentKib(),
                    static_cast<unsigned long long>(hash), static_cast<unsigned long long>(bytes),
                    hash == first_hash ? "" : "  DIFFERS from run 1");
        std::fflush(stdout);
    }
    const long last_peak = PeakResidentKib();
    std::printf("%-5s: %d runs, outputs %s, every run exit 0: %s, peak memory after run 1 %ld "
                "KiB, after run %d %ld KiB (%+ld KiB)\n",
                mode, runs, identical ? "identical" : "DIFFER", ended ? "yes" : "NO", first_peak,
                runs, last_peak, last_peak - first_peak);
    return identical && ended;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 20;
    int seconds = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
    }
    if (runs < 1 || seconds < 1 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: soak_bench [--runs N] [--seconds S]\n");
        return 2;
    }
    const std::filesystem::path work = std::filesystem::absolute(fuzzing::ScratchDirectory());
    WriteMovie(work / "soak.dat", seconds);
    std::printf("soak: a %d-second movie, %d runs a mode, recording on, sim clock\n", seconds,
                runs);
    const bool quiet = SoakMode("quiet", {"/q", "soak.dat"}, runs, work);
    const bool sound = SoakMode("sound", {"soak.dat"}, runs, work);
    fuzzing::CleanScratchDirectory({});
    return quiet && sound ? 0 : 1;
}
