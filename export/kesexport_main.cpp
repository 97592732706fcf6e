#include "export/kesexport_main.h"

#include "export/export_capture.h"
#include "export/export_frames.h"
#include "export/export_sound.h"
#include "export/video_writer.h"
#include "movie/movie_format.h"
#include "pc/capture/rom_font.h"
#include "pc/firmware/run_program.h"
#include "pc/host/host_options.h"
#include "pc/host/tool_options.h"
#include "player/kesplay_program.h"
#include "player/main_sequence.h"
#include "player/playback_values.h"
#include "support/program.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kesexport {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxFps = 240;
// A GIF counts its delays in hundredths of a second, and viewers slow down delays below two.
constexpr int kMaxGifFps = 50;
constexpr int kMaxScale = 8;
// Caps only the movie's own rate; an explicit --fps may go up to kMaxFps.
constexpr int64_t kDefaultMaxFps = 60;
// 128 plus the number of SIGINT, as shells report a program ended by it.
constexpr int kInterruptedCode = 130;
// The runtime's exit code after a Ctrl-Break, which a SIGINT is on the machine.
constexpr int kBreakCode = 255;

// The initial values are the defaults that the help text states, so the two must change together.
struct Options {
    std::string movie;
    std::string output;
    int fps = 0; // 0: the movie's own rate
    int scale = 2;
    bool quiet = false;
};

// Returns the failure code, so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kesexport: %s\n", message.c_str());
    return 1;
}

// The command line, with the options written into `options`.
pc::ToolCommandLine CommandLine(Options& options) {
    // The handlers below keep references to `options`, which must therefore outlive the returned
    // object.
    pc::ToolCommandLine line;
    line.program = "kesexport";
    line.operands = {{"MOVIE", "movie"}, {"OUTPUT", "output"}};
    line.summary =
        "Plays MOVIE as kesplay does, in the sim clock, and writes it to OUTPUT as the extension\n"
        "says: .mp4 or .mkv (H.264, AAC), .webm (VP9, Opus), .gif (the 16 colours, no sound).\n";
    line.options = {
        {"--fps", "N",
         "pictures a second, 1 to 240, for a GIF 1 to 50 (default the movie's own\nrate, at "
         "most 60, for a GIF at most 50)",
         [&options](std::string_view text) {
             return pc::TakeWholeNumber("--fps", text, 1, kMaxFps, options.fps);
         }},
        {"--scale", "N", "the adapter's raster N times as wide, 1 to 8 (default 2), shown at 4:3",
         [&options](std::string_view text) {
             return pc::TakeWholeNumber("--scale", text, 1, kMaxScale, options.scale);
         }},
        {"--quiet", "", "play with /q, paced by the timer: the video has no sound",
         pc::TakeSwitch(options.quiet)},
    };
    line.exit_codes =
        "Exit code 0 on success, 1 on a failure (said on standard error), 130 when interrupted.\n";
    return line;
}

// What is taken from the file before it is played: the header gives the frame rate, and the first
// frame is what FindMovieSpan looks for among the recorded screens.
struct Movie {
    movie::MovieHeader header;
    uint32_t chunks = 0;
    std::vector<uint8_t> first_frame;
};

std::optional<Movie> ReadMovie(const std::string& path, std::string* error) {
    std::error_code code;
    if (fs::is_directory(path, code)) {
        *error = path + ": is a directory, not a movie file";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    movie::HeaderBytes bytes;
    if (!file.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        *error = path + ": not a movie file: shorter than its " +
                 std::to_string(movie::kHeaderSize) + "-byte header";
        return std::nullopt;
    }
    Movie movie;
    movie.header = movie::DecodeHeader(bytes);
    // The player's own test, so what it would refuse is said in one line before it runs.
    if (!movie::SignatureAccepted(movie.header)) {
        *error = path + ": not a movie file (kesconvert makes one of a video)";
        return std::nullopt;
    }
    // The player plays such a movie at the card's slowest rate, but its frames have no length
    // of their own to export at.
    if (movie.header.SampleRate == 0) {
        *error = path + ": the header gives a sample rate of 0, so its frames have no length";
        return std::nullopt;
    }
    const uint64_t size = fs::file_size(path, code);
    movie.chunks = movie::ChunkCount(static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)),
                                     movie.header.ChunkSize, movie.header.Flags);
    if (movie.chunks == 0) {
        *error = path + ": the movie holds no whole frame";
        return std::nullopt;
    }
    movie.first_frame.resize(movie::kFrameSize);
    file.seekg(movie::FirstChunkOffset(movie.header.Flags));
    if (!file.read(reinterpret_cast<char*>(movie.first_frame.data()), movie::kFrameSize)) {
        *error = path + ": cannot read the first frame";
        return std::nullopt;
    }
    return movie;
}

// The last `limit` lines of the player's console output, each indented, for a report.
std::string LastLines(const std::string& text, size_t limit) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // getline leaves the carriage return of a CR LF ending in place. Lines that are blank once
        // trimmed are dropped, so they do not use up the limit.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    std::string report;
    // The comparison guards the unsigned subtraction: 3 lines with a limit of 8 would wrap round
    // to a huge start index instead of 0.
    for (size_t i = lines.size() > limit ? lines.size() - limit : 0; i < lines.size(); ++i)
        report += "  " + lines[i] + "\n";
    return report;
}

// Standard output and error go to an unnamed temporary file while the player runs: what it
// prints is its dialogue, shown only when it fails. The file vanishes with the process.
class ConsoleCapture {
  public:
    ConsoleCapture() : file_(std::tmpfile()) {
        if (!file_)
            return;
        // Text still buffered from before must go to the real output first, or it would end up in
        // the capture.
        std::fflush(stdout);
        std::fflush(stderr);
        // The duplicates keep the real output and error open while descriptors 1 and 2 point at
        // the file; Restore needs them to switch back.
        saved_output_ = dup(1);
        saved_error_ = dup(2);
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
    }
    ~ConsoleCapture() {
        Restore();
        if (file_)
            std::fclose(file_);
    }
    bool ok() const { return file_ != nullptr && saved_output_ >= 0 && saved_error_ >= 0; }
    // May be called twice: the descriptors are set to -1 once given back, so the destructor's call
    // after an explicit one only flushes. The flush comes first so that text the player left in
    // the buffers goes to the file and not to the terminal.
    void Restore() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (saved_output_ >= 0) {
            dup2(saved_output_, 1);
            close(saved_output_);
            saved_output_ = -1;
        }
        if (saved_error_ >= 0) {
            dup2(saved_error_, 2);
            close(saved_error_);
            saved_error_ = -1;
        }
    }
    std::string Text() {
        std::string text;
        if (!file_)
            return text;
        // Descriptors 1 and 2 share this file's position while the capture runs, so the text is
        // read after Restore; rewinding earlier would make later output overwrite the beginning.
        std::rewind(file_);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, n);
        return text;
    }

  private:
    std::FILE* file_;
    int saved_output_ = -1;
    int saved_error_ = -1;
};

// Runs the player to the end of the movie, its screens and sound into `capture`. The exit code
// of kesexport when it did not end well, otherwise 0.
int PlayMovie(const Options& options, PlayerCapture& capture) {
    std::error_code code;
    const fs::path movie = fs::absolute(options.movie, code);
    if (code)
        return Fail(options.movie + ": " + code.message());
    // The player's settings: the sim clock, nothing shown or heard, no to the real-CGA question,
    // then leave the calibration screen. The screens and sound come to the capture, not to files.
    setenv("KESPC_CLOCK", "sim", 1);
    setenv("KESPC_DISPLAY", "none", 1);
    setenv("KESPC_AUDIO", "none", 1);
    setenv("KESPC_KEYS", "n Enter", 1);
    unsetenv("KESPC_RECORD");

    std::vector<std::string> words = {"kesplay"};
    if (options.quiet)
        words.push_back("/q");
    // The player takes host paths of any length or spelling.
    words.push_back(movie.string());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pc::ProgramInterface program{"kesplay", player::kSwitchLetters,
                                 pc::HostTextOfDollarText(player::kUsageText), nullptr};
    // SIGTERM, SIGHUP or SIGQUIT ends the play and then the export, as they do after it.
    int ending_signal = 0;
    program.ending_signal = &ending_signal;
    program.capture = [&capture](pc::Recorders& recorders) { capture.Attach(recorders); };
    ConsoleCapture console;
    if (!console.ok())
        return Fail(std::string("cannot keep the player's output: ") + std::strerror(errno));
    const int exit_code = support::StartProgram(static_cast<int>(words.size()), argv.data(),
                                                program, player::KesplayProgram);
    console.Restore();
    if (exit_code == kBreakCode || ending_signal != 0)
        return kInterruptedCode;
    if (exit_code != 0) {
        const std::string said = LastLines(console.Text(), 8);
        std::fprintf(stderr, "kesexport: kesplay failed (exit code %d)%s\n%s", exit_code,
                     said.empty() ? " and said nothing" : ":", said.c_str());
        return 1;
    }
    return 0;
}

// A signal handler may store to a lock-free atomic, and little else; all real work is left to the
// code that polls the flag.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted = true;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the export, so that the partial file is removed.
void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (signal_number != SIGINT && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &action, nullptr);
    }
}

// An explicit --fps wins. Otherwise the movie's own rate is kept as a reduced fraction: 22050
// samples a second in chunks of 735 give 30/1, and in chunks of 1024 they give 11025/512.
FrameRate RateFor(const Options& options, const movie::MovieHeader& header, VideoKind kind) {
    if (options.fps != 0)
        return {options.fps, 1};
    const int64_t most = kind == VideoKind::Gif ? kMaxGifFps : kDefaultMaxFps;
    const int64_t divisor = std::gcd<int64_t>(header.SampleRate, header.ChunkSize);
    FrameRate own{header.SampleRate / divisor, header.ChunkSize / divisor};
    // Compared by cross-multiplying, so no precision is lost: 441/5 is 88.2 pictures a second, and
    // 441 > 60 * 5 selects 60/1.
    if (own.numerator > most * own.denominator)
        return {most, 1};
    return own;
}

// Whole rates print without decimals and others with three, so 11025/512 shows as 21.533.
std::string RateText(FrameRate rate) {
    char text[32];
    if (rate.denominator == 1)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rate.numerator));
    else
        std::snprintf(text, sizeof text, "%.3f",
                      static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator));
    return text;
}

// Where the video goes: through a link, the file it names (the link stays); a pipe or a device
// by name is written as it stands, since a file renamed over it would take its place.
struct OutputTarget {
    std::string path;
    bool direct = false;
};

OutputTarget TargetOf(const std::string& output) {
    OutputTarget target{pc::FileNamedBy(output)};
    target.direct = pc::WrittenAsItStands(target.path);
    return target;
}

// The file written first: beside OUTPUT, so that the rename is atomic. As much of OUTPUT's
// name as fits, so that a name near the longest the file system takes still gets one.
std::string PartialOutputPath(const std::string& output) {
    const fs::path path(output);
    std::string name = ".kesexport-" + std::to_string(getpid()) + "-";
    name.append(path.filename().string(), 0, NAME_MAX - std::min<size_t>(NAME_MAX, name.size()));
    return (path.parent_path() / name).string();
}

// Removes the partial file unless it was handed over.
class PartialFile {
  public:
    // No path: nothing to remove or move (the output is written directly).
    explicit PartialFile(std::string path) : path_(std::move(path)) {}
    ~PartialFile() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // To `to`, which the messages call `name` (the output as typed).
    bool MoveTo(const std::string& to, const std::string& name, std::string* error) {
        if (path_.empty())
            return true;
        std::error_code code;
        fs::rename(path_, to, code);
        if (code) {
            *error = name + ": " + code.message();
            return false;
        }
        path_.clear();
        return true;
    }

  private:
    std::string path_;
};

int Export(const Options& options) {
    std::string error;
    const std::optional<VideoKind> kind = VideoKindOf(options.output);
    if (!kind)
        return Fail(options.output +
                    ": name a video file ending in .mp4, .m4v, .mkv, .webm or .gif");
    if (*kind == VideoKind::Gif && options.fps > kMaxGifFps)
        return Fail("--fps: a GIF shows at most " + std::to_string(kMaxGifFps) +
                    " pictures a second");
    // On a monochrome card the player asks whether to go on and draws the movie in an 80-column
    // form of its own; what is exported is the colour screen.
    if (const char* video = std::getenv("KESPC_VIDEO"); video && std::string_view(video) == "mda")
        return Fail("KESPC_VIDEO=mda: kesexport exports the colour screen only; give cga, ega "
                    "or vga");
    const std::optional<Movie> movie = ReadMovie(options.movie, &error);
    if (!movie)
        return Fail(error);
    // The player plays whole segments only: a shorter movie never reaches the screen (kesmux
    // writes such movies; kesconvert pads every movie to whole segments).
    const uint32_t segment =
        1u << (player::SegmentIoFactor(
                   movie::ChunkStrideFor(movie->header.ChunkSize, movie->header.Flags),
                   player::kDefaultIoFactor) -
               1);
    if (movie->chunks < segment)
        return Fail(options.movie + ": kesplay shows a movie " + std::to_string(segment) +
                    " frames at a time, and this one has " + std::to_string(movie->chunks) +
                    ": there is nothing to export");
    // Before the movie is played, which takes a while.
    std::error_code code;
    // The video replaces OUTPUT at the end: it must not be the movie it is made from.
    if (fs::equivalent(options.movie, options.output, code))
        return Fail(options.output + ": that is the movie; give another name for the video");
    if (fs::is_directory(options.output, code))
        return Fail(options.output + ": is a directory; name the video file to write");
    const fs::path output_directory = fs::absolute(options.output, code).parent_path();
    if (!fs::is_directory(output_directory, code))
        return Fail(options.output + ": the directory " + output_directory.string() +
                    " does not exist");
    const std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font)
        return Fail(error);

    // Program start takes the signals over while the player runs (SIGINT is the machine's
    // Ctrl-Break) and gives them back when it ends; before and after, they only stop the export.
    if (g_interrupted)
        return kInterruptedCode;
    PlayerCapture capture;
    if (const int status = PlayMovie(options, capture); status != 0)
        return status;
    if (g_interrupted)
        return kInterruptedCode;
    const std::optional<MovieSpan> span = FindMovieSpan(capture.screens(), movie::kFrameColumns,
                                                        movie::kFrameRows, movie->first_frame);
    if (!span)
        return Fail("the movie's first frame never appeared on the screen");
    const FrameRate rate = RateFor(options, movie->header, *kind);
    const int64_t movie_frame_ns =
        1'000'000'000LL * movie->header.ChunkSize / std::max<uint16_t>(movie->header.SampleRate, 1);
    const uint64_t frames =
        std::max<uint64_t>(1, FramesIn(rate, span->shown_until(movie_frame_ns) - span->start_ns));

    std::optional<PcmSound> heard;
    if (!options.quiet && KindHasSound(*kind)) {
        const std::optional<PcmSound>& sound = capture.last_sound();
        if (!sound || sound->frames() == 0)
            return Fail("kesplay played no sound; --quiet exports without it");
        heard = SoundFrom(*sound, span->start_ns, SoundFramesIn(rate, frames, sound->sample_rate));
    }

    const PictureSize size =
        ExportPictureSize(span->columns * pc::FontTable::kWidth, options.scale);
    const OutputTarget target = TargetOf(options.output);
    PartialFile partial(target.direct ? std::string() : PartialOutputPath(target.path));
    std::unique_ptr<VideoWriter> writer =
        VideoWriter::Open(target.direct ? target.path : partial.path(), *kind, size, rate, frames,
                          heard ? &*heard : nullptr, &error);
    if (!writer)
        return Fail(options.output + ": " + error);
    // Progress on a terminal: the encoding takes about as long as the movie plays.
    const bool progress = isatty(2) != 0;
    uint64_t shown_percent = 101;
    bool stopped = false;
    const bool rendered =
        RenderFrames(capture.screens(), *span, rate, frames, options.scale, *font,
                     [&](uint64_t index, const pc::RgbImage& picture) {
                         if (g_interrupted) {
                             stopped = true;
                             return false;
                         }
                         if (progress && index * 100 / frames != shown_percent) {
                             shown_percent = index * 100 / frames;
                             std::fprintf(stderr, "\rkesexport: %llu%%",
                                          static_cast<unsigned long long>(shown_percent));
                         }
                         return writer->Add(picture, &error);
                     });
    if (progress)
        std::fprintf(stderr, "\r\033[K");
    if (stopped || g_interrupted)
        return kInterruptedCode;
    if (!rendered || !writer->Finish(&error))
        return Fail(options.output + ": " + error);
    if (!partial.MoveTo(target.path, options.output, &error))
        return Fail(error);
    std::printf("kesexport: wrote %s: %llu frames at %s fps, %dx%d, %.2f s%s\n",
                options.output.c_str(), static_cast<unsigned long long>(frames),
                RateText(rate).c_str(), size.width, size.height,
                static_cast<double>(frames) * static_cast<double>(rate.denominator) /
                    static_cast<double>(rate.numerator),
                heard ? ", with sound" : ", no sound");
    // The video is whole, but a summary that did not arrive is said too (a closed standard
    // output, a reader gone).
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("wrote ") + options.output +
                    ", but cannot write standard output: " + std::strerror(errno));
    return 0;
}

} // namespace

int KesexportMain(int argc, char** argv) {
    // From the first moment, so that an interrupt at any point removes what was begun.
    CatchInterrupts();
    // A file beyond the size limit is a failed write to report, not a reason to die.
    std::signal(SIGXFSZ, SIG_IGN);
    Options options;
    std::vector<std::string> operands;
    if (const std::optional<int> ended = CommandLine(options).Start(argc, argv, operands, 1))
        return *ended;
    options.movie = operands[0];
    options.output = operands[1];
    const int code = Export(options);
    if (code == kInterruptedCode)
        std::fprintf(stderr, "kesexport: interrupted\n");
    return code;
}

} // namespace kesexport
