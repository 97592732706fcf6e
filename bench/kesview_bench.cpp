// kesview against kesconvert-then-kesplay: the time from the start to the first movie picture,
// for a 10-minute 1080p 30 fps source; the pauses during playback in the real clock; and the
// peak memory of kesview for a short and a 2-hour source (it must not grow with the length).
//
//   kesview_bench [--seconds S] [--keep DIR] [--no-memory] [VIDEO]
//
// Without VIDEO it makes one with ffmpeg (testsrc2 at 1920x1080, 30 fps, H.264, with a tone;
// about a minute, kept in DIR, default /tmp/kesview_bench, for the next run). The programs are
// taken from the build directory above this program's. The real-clock playback plays the first
// S seconds of the source (default all of it) with the sound card of the virtual PC but no host
// sound device and no display, recording the screens. --no-memory leaves out the memory runs
// (the 2-hour source takes as long to play in the sim clock as the converter takes to convert it).
//
// How the first picture is timed: in the real clock the machine's time follows the host's from
// the machine's start, and its screen recording gives the machine time of the first movie
// picture (the first screen that is the movie's frame 0). The machine's start is found from the
// end: the process's whole wall time less the machine time of its last screen (the statistics,
// printed just before the exit). That overstates the start-up by the little the program does
// after its last screen, so the figure is an upper bound, and the same for both sides.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "kesview_bench: %s\n", message.c_str());
    std::exit(1);
}

struct Outcome {
    int exit_code = -1;
    double seconds = 0; // wall time from fork to exit
    long peak_kib = 0;  // the child's peak resident memory
    std::string out;    // standard output
};

// Runs a program (no shell) with `environment` added; its standard output kept in a file.
Outcome Run(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment, const fs::path& out_file) {
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        Fail("cannot fork");
    if (child == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(null, STDIN_FILENO) < 0 ||
            dup2(null, STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.peak_kib = usage.ru_maxrss;
    std::ifstream in(out_file);
    std::stringstream text;
    text << in.rdbuf();
    outcome.out = text.str();
    return outcome;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Screen {
    int64_t ns;
    std::string cells;
};

std::vector<Screen> Screens(const fs::path& recording) {
    const std::string bytes = ReadAll(recording);
    std::vector<Screen> screens;
    size_t at = 0;
    while (at + 11 <= bytes.size()) {
        int64_t ns = 0;
        for (int i = 7; i >= 0; --i)
            ns = ns << 8 | static_cast<uint8_t>(bytes[at + i]);
        const size_t cells =
            size_t{static_cast<uint8_t>(bytes[at + 9])} * static_cast<uint8_t>(bytes[at + 10]) * 2;
        if (at + 11 + cells > bytes.size())
            break;
        screens.push_back({ns, bytes.substr(at + 11, cells)});
        at += 11 + cells;
    }
    return screens;
}

struct Playback {
    double first_picture = 0; // seconds from the start, an upper bound (see above)
    double longest_hold = 0;  // the longest a movie picture stayed, seconds
    int frames_shown = 0;
    std::string pauses; // the player's own count
    long peak_kib = 0;
};

// A real-clock run of `arguments`, recorded in `directory`.
Playback Play(const std::vector<std::string>& arguments, const std::string& keys,
              const std::string& first_frame, const fs::path& directory) {
    fs::remove_all(directory);
    fs::create_directories(directory);
    const Outcome outcome = Run(arguments,
                                {{"KESPC_CLOCK", "real"},
                                 {"KESPC_DISPLAY", "none"},
                                 {"KESPC_AUDIO", "none"},
                                 {"KESPC_KEYS", keys},
                                 {"KESPC_RECORD", directory.string()}},
                                directory / "out.txt");
    if (outcome.exit_code != 0)
        Fail(arguments[0] + " ended with " + std::to_string(outcome.exit_code) + ": " +
             outcome.out);
    const std::vector<Screen> screens = Screens(directory / "screen.bin");
    const auto first = std::find_if(screens.begin(), screens.end(),
                                    [&](const Screen& s) { return s.cells == first_frame; });
    if (first == screens.end() || screens.empty())
        Fail(arguments[0] + " showed no movie picture");
    Playback playback;
    const double machine_start = outcome.seconds - screens.back().ns / 1e9;
    playback.first_picture = machine_start + first->ns / 1e9;
    // The movie's pictures run until the statistics screen, the last record; its last segment
    // repeats the last picture (the padding), and the last pictures stay while the player ends:
    // the longest hold is looked for before them.
    const auto end = screens.end() - std::min<ptrdiff_t>(screens.end() - first, 12);
    for (auto screen = first; screen + 1 < end; ++screen) {
        playback.longest_hold =
            std::max(playback.longest_hold, ((screen + 1)->ns - screen->ns) / 1e9);
        ++playback.frames_shown;
    }
    const std::string label = "# of pauses during playback: ";
    const size_t at = outcome.out.find(label);
    playback.pauses =
        at == std::string::npos
            ? "?"
            : outcome.out.substr(at + label.size(), outcome.out.find('\r', at) - at - label.size());
    playback.peak_kib = outcome.peak_kib;
    return playback;
}

void MakeSource(const fs::path& path, const std::string& size, int seconds) {
    if (fs::exists(path))
        return;
    std::printf("making %s (%s, %d s) with ffmpeg...\n", path.c_str(), size.c_str(), seconds);
    const std::string length = std::to_string(seconds);
    const fs::path partial = path.string() + ".part.mp4";
    const Outcome made =
        Run({"ffmpeg", "-loglevel", "error",     "-y",
             "-f",     "lavfi",     "-i",        "testsrc2=s=" + size + ":r=30:d=" + length,
             "-f",     "lavfi",     "-i",        "sine=f=440:sample_rate=44100:d=" + length,
             "-c:v",   "libx264",   "-preset",   "ultrafast",
             "-crf",   "30",        "-pix_fmt",  "yuv420p",
             "-c:a",   "aac",       "-shortest", partial.string()},
            {}, "/dev/null");
    if (made.exit_code != 0)
        Fail("ffmpeg could not make " + path.string());
    fs::rename(partial, path);
}

} // namespace

int main(int argc, char** argv) {
    std::optional<double> seconds;
    fs::path keep = "/tmp/kesview_bench";
    std::string video;
    bool memory = true;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--no-memory")
            memory = false;
        else if (word == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (word == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else
            video = word;
    }
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    const std::string kesview = (build / "kesview").string();
    const std::string kesconvert = (build / "kesconvert").string();
    const std::string kesplay = (build / "kesplay").string();
    fs::create_directories(keep);
    if (video.empty()) {
        video = (keep / "1080p-10min.mp4").string();
        MakeSource(video, "1920x1080", 600);
    }
    const fs::path work = keep / "runs";
    fs::create_directories(work);

    // kesconvert, then kesplay of its movie.
    const fs::path movie = work / "movie.ksq";
    const Outcome converted =
        Run({kesconvert, video, movie.string(), "--quiet"}, {}, work / "convert.txt");
    if (converted.exit_code != 0)
        Fail("kesconvert failed on " + video);
    const std::string bytes = ReadAll(movie);
    const std::string first_frame = bytes.substr(12, 2000);

    // The whole source, or its first S seconds: the same stretch for both players. A key at S
    // seconds of machine time stops the reading; what is buffered plays out.
    const std::string stop = seconds ? " @" + std::to_string(*seconds) + " q" : "";
    const Playback played =
        Play({kesplay, movie.string()}, "n Enter" + stop, first_frame, work / "kesplay");
    const Playback viewed =
        Play({kesview, video}, stop.empty() ? "" : stop.substr(1), first_frame, work / "kesview");

    std::printf("source: %s\n", video.c_str());
    std::printf("time to the first movie picture (upper bounds, one run each):\n");
    std::printf("  kesview                 %7.2f s\n", viewed.first_picture);
    std::printf("  kesconvert then kesplay %7.2f s  (kesconvert %.2f s + kesplay %.2f s)\n",
                converted.seconds + played.first_picture, converted.seconds, played.first_picture);
    std::printf("  ratio                   %7.1f times sooner\n",
                (converted.seconds + played.first_picture) / viewed.first_picture);
    std::printf("real-clock playback, %d movie pictures shown by kesview (kesplay %d):\n",
                viewed.frames_shown, played.frames_shown);
    std::printf("  pauses (the player's count): kesview %s, kesplay %s\n", viewed.pauses.c_str(),
                played.pauses.c_str());
    std::printf("  longest a picture stayed:    kesview %.3f s, kesplay %.3f s\n",
                viewed.longest_hold, played.longest_hold);
    std::printf("  peak memory:                 kesview %ld KiB, kesplay %ld KiB\n",
                viewed.peak_kib, played.peak_kib);

    if (!memory)
        return 0;
    // Memory against the source's length, in the sim clock (as fast as the converter goes).
    const fs::path short_source = keep / "240p-10min.mp4";
    const fs::path long_source = keep / "240p-2h.mp4";
    MakeSource(short_source, "320x240", 600);
    MakeSource(long_source, "320x240", 7200);
    std::printf("kesview's peak memory in the sim clock, the whole source played:\n");
    for (const fs::path& source : {short_source, long_source}) {
        const Outcome run =
            Run({kesview, source.string()},
                {{"KESPC_CLOCK", "sim"}, {"KESPC_DISPLAY", "none"}, {"KESPC_AUDIO", "none"}},
                work / "sim.txt");
        if (run.exit_code != 0)
            Fail("kesview failed on " + source.string());
        // kesconvert holds what any reader of the source holds (its index grows with the
        // length): opened on the same source for a moment, for comparison.
        const Outcome opened = Run({kesconvert, source.string(), (work / "part.ksq").string(),
                                    "--duration", "20", "--quiet"},
                                   {}, work / "part.txt");
        std::printf("  %-16s %8ld KiB  (%.1f s); kesconvert of its first 20 s: %ld KiB\n",
                    source.filename().c_str(), run.peak_kib, run.seconds, opened.peak_kib);
    }
    return 0;
}
