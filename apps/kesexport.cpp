// kesexport: a movie as a standard video file, as kesplay shows and plays it.
//
//   kesexport MOVIE OUTPUT [--fps N] [--scale N] [--quiet]
//
// Plays MOVIE with the kesplay next to this program, in the sim clock with its screens and sound
// recorded, then has ffmpeg write OUTPUT (the container follows its extension: .mp4, .mkv, ...):
// H.264 in yuv420p, and the movie's sound as AAC at 48 kHz. The video starts at the first screen
// that shows the movie's first frame and ends when the player leaves the movie's screen mode, so
// the question, the calibration screen and the statistics are left out. Pictures are sampled at
// a fixed rate (--fps, default the movie's own frame rate, or 60 when that is faster), drawn with
// the ROM font, --scale times as wide as the adapter's raster (default 2) and 4:3. --quiet plays
// with /q, paced by the timer without the sound card, and the video has no sound.
//
// Settings of the virtual PC other than the clock, the display, the audio device, the keys and
// the recording (KESPC_CARD, KESPC_VIDEO, KESPC_MEMORY, KESPC_DISK, ...) reach kesplay, so a
// movie can be exported as any card plays it.
//
// Exit code 0 on success; 1 on any failure, with what went wrong on standard error; 130 when
// interrupted. OUTPUT is replaced only by a complete file.
#include "export/export_child.h"
#include "export/export_frames.h"
#include "export/export_sound.h"
#include "movie/movie_format.h"
#include "pc/capture/rom_font.h"
#include "pc/host/host_options.h"

#include <cerrno>
#include <charconv>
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

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: kesexport MOVIE OUTPUT [--fps N] [--scale N] [--quiet]";
constexpr const char* kHelp =
    "usage: kesexport MOVIE OUTPUT [--fps N] [--scale N] [--quiet]\n"
    "Plays MOVIE with the kesplay beside this program, in the sim clock, and writes it as an\n"
    "H.264 video with AAC sound to OUTPUT (the container follows its extension: .mp4, .mkv).\n"
    "  --fps N     pictures a second, 1 to 240 (default the movie's own rate, at most 60)\n"
    "  --scale N   the adapter's raster N times as wide, 1 to 8 (default 2), shown at 4:3\n"
    "  --quiet     play with /q, paced by the timer: the video has no sound\n"
    "  --help      this text;  --version  the version\n"
    "Exit code 0 on success, 1 on a failure (said on standard error), 130 when interrupted.\n";
constexpr int kMaxFps = 240;
constexpr int kMaxScale = 8;
constexpr int64_t kDefaultMaxFps = 60;
constexpr int kInterruptedCode = 130;

struct Options {
    std::string movie;
    std::string output;
    int fps = 0; // 0: the movie's own rate
    int scale = 2;
    bool quiet = false;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "kesexport: %s\n", message.c_str());
    return 1;
}

std::optional<int> ParseWhole(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const auto whole = [&](int low, int high) -> std::optional<int> {
            const std::string_view text = i + 1 < argc ? argv[++i] : "";
            std::optional<int> value = ParseWhole(text, low, high);
            if (!value)
                *error = std::string(word) + " takes a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not \"" + std::string(text) + "\"";
            return value;
        };
        if (word == "--fps" || word == "--scale") {
            const bool fps = word == "--fps";
            const std::optional<int> value = fps ? whole(1, kMaxFps) : whole(1, kMaxScale);
            if (!value)
                return std::nullopt;
            (fps ? options.fps : options.scale) = *value;
        } else if (word == "--quiet") {
            options.quiet = true;
        } else if (word.starts_with("--")) {
            *error = "unknown option " + std::string(word) + "; " + kUsage;
            return std::nullopt;
        } else {
            positional.emplace_back(word);
        }
    }
    if (positional.size() != 2) {
        *error = kUsage;
        return std::nullopt;
    }
    options.movie = positional[0];
    options.output = positional[1];
    return options;
}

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

// A directory of our own for the recording and the sound, removed with everything in it.
class ScratchDirectory {
  public:
    static std::optional<ScratchDirectory> Make(std::string* error) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kesexport-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            *error = "cannot make a temporary directory (" + pattern + "): " + std::strerror(errno);
            return std::nullopt;
        }
        return ScratchDirectory(pattern);
    }
    ScratchDirectory(ScratchDirectory&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    explicit ScratchDirectory(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The last `limit` lines of a program's output, each indented, for a report.
std::string LastLines(const std::string& text, size_t limit) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    std::string report;
    for (size_t i = lines.size() > limit ? lines.size() - limit : 0; i < lines.size(); ++i)
        report += "  " + lines[i] + "\n";
    return report;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs kesplay to the end of the movie with its screens and sound recorded into `recording`.
int PlayMovie(const Options& options, const ScratchDirectory& scratch,
              const std::string& recording) {
    const std::string own_directory = kesexport::OwnDirectory();
    const std::string kesplay = own_directory + "/kesplay";
    if (own_directory.empty() || access(kesplay.c_str(), X_OK) != 0)
        return Fail("cannot find kesplay next to kesexport (looked for " + kesplay + ")");
    std::error_code code;
    fs::create_directory(recording, code);
    // kesplay runs in the scratch directory; it takes host paths of any length or spelling.
    const fs::path movie = fs::absolute(options.movie, code);
    if (code)
        return Fail(options.movie + ": " + code.message());

    kesexport::ChildOptions child;
    child.program = kesplay;
    if (options.quiet)
        child.arguments.push_back("/q");
    child.arguments.push_back(movie.string());
    child.environment = kesexport::EnvironmentWith({
        "KESPC_CLOCK=sim",
        "KESPC_DISPLAY=none",
        "KESPC_AUDIO=none",
        // No to the real-CGA question, then leave the calibration screen.
        "KESPC_KEYS=n Enter",
        "KESPC_RECORD=" + recording,
    });
    child.directory = scratch.File("");
    child.output_path = scratch.File("kesplay.out");
    child.error_path = scratch.File("kesplay.err");
    std::string error;
    std::optional<kesexport::Child> player = kesexport::Child::Start(child, &error);
    if (!player)
        return Fail(error);
    const kesexport::ChildEnd end = player->Wait();
    if (kesexport::Interrupted())
        return kInterruptedCode;
    if (!end.succeeded()) {
        std::string said =
            LastLines(ReadText(child.output_path), 8) + LastLines(ReadText(child.error_path), 8);
        std::fprintf(stderr, "kesexport: kesplay failed (%s)%s\n%s", end.Describe().c_str(),
                     said.empty() ? " and said nothing" : ":", said.c_str());
        return 1;
    }
    return 0;
}

kesexport::FrameRate RateFor(const Options& options, const movie::MovieHeader& header) {
    if (options.fps != 0)
        return {options.fps, 1};
    const int64_t divisor = std::gcd<int64_t>(header.SampleRate, header.ChunkSize);
    kesexport::FrameRate own{header.SampleRate / divisor, header.ChunkSize / divisor};
    if (own.numerator > kDefaultMaxFps * own.denominator)
        return {kDefaultMaxFps, 1};
    return own;
}

std::string RateText(kesexport::FrameRate rate) {
    char text[32];
    if (rate.denominator == 1)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rate.numerator));
    else
        std::snprintf(text, sizeof text, "%.3f",
                      static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator));
    return text;
}

// The file ffmpeg writes first: beside OUTPUT, so that the rename is atomic, with its extension,
// so that ffmpeg picks the container from it.
std::string PartialOutputPath(const std::string& output) {
    const fs::path path(output);
    return (path.parent_path() /
            (".kesexport-" + std::to_string(getpid()) + "-" + path.filename().string()))
        .string();
}

std::vector<std::string> FfmpegArguments(const kesexport::FrameRate rate,
                                         kesexport::PictureSize size, const std::string& sound,
                                         const std::string& output) {
    std::vector<std::string> words = {
        "-hide_banner",
        "-nostdin",
        "-loglevel",
        "error",
        "-f",
        "rawvideo",
        "-pixel_format",
        "rgb24",
        "-video_size",
        std::to_string(size.width) + "x" + std::to_string(size.height),
        "-framerate",
        std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator),
        "-i",
        "pipe:0"};
    if (!sound.empty())
        words.insert(words.end(), {"-i", sound});
    words.insert(words.end(), {"-map", "0:v:0"});
    if (!sound.empty())
        words.insert(words.end(), {"-map", "1:a:0"});
    // The conversion to YUV uses the BT.601 matrix in limited range; the tags say so, so that
    // players do not take BT.709 for the larger sizes.
    words.insert(words.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt",
                               "yuv420p", "-colorspace", "smpte170m", "-color_range", "tv"});
    if (!sound.empty())
        words.insert(words.end(), {"-c:a", "aac", "-b:a", "128k", "-ar", "48000"});
    const std::string extension = fs::path(output).extension().string();
    if (extension == ".mp4" || extension == ".m4v" || extension == ".mov")
        words.insert(words.end(), {"-movflags", "+faststart"});
    words.insert(words.end(), {"-y", output});
    return words;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size, std::string* error) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR && !kesexport::Interrupted())
                continue;
            *error = errno == EPIPE ? "ffmpeg stopped reading the pictures" : std::strerror(errno);
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

int Export(const Options& options) {
    std::string error;
    const std::optional<std::string> ffmpeg = kesexport::FindOnPath("ffmpeg");
    if (!ffmpeg)
        return Fail("ffmpeg is not installed (apt-get install ffmpeg)");
    const std::optional<Movie> movie = ReadMovie(options.movie, &error);
    if (!movie)
        return Fail(error);
    // Before the movie is played, which takes a while.
    std::error_code code;
    if (fs::is_directory(options.output, code))
        return Fail(options.output + ": is a directory; name the video file to write");
    const fs::path output_directory = fs::absolute(options.output, code).parent_path();
    if (!fs::is_directory(output_directory, code))
        return Fail(options.output + ": the directory " + output_directory.string() +
                    " does not exist");
    const std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font)
        return Fail(error);
    std::optional<ScratchDirectory> scratch = ScratchDirectory::Make(&error);
    if (!scratch)
        return Fail(error);

    const std::string recording = scratch->File("recording");
    if (const int code = PlayMovie(options, *scratch, recording); code != 0)
        return code;
    const std::string screens = recording + "/screen.bin";
    const std::optional<kesexport::MovieSpan> span = kesexport::FindMovieSpan(
        screens, movie::kFrameColumns, movie::kFrameRows, movie->first_frame, &error);
    if (!span)
        return Fail(error);
    const kesexport::FrameRate rate = RateFor(options, movie->header);
    const int64_t movie_frame_ns =
        1'000'000'000LL * movie->header.ChunkSize / std::max<uint16_t>(movie->header.SampleRate, 1);
    const uint64_t frames = std::max<uint64_t>(
        1, kesexport::FramesIn(rate, span->shown_until(movie_frame_ns) - span->start_ns));

    std::string sound_path;
    if (!options.quiet) {
        const std::string transfer = kesexport::LastSoundRecording(recording);
        if (transfer.empty())
            return Fail("kesplay played no sound; --quiet exports without it");
        const std::optional<kesexport::PcmSound> sound =
            kesexport::ReadSoundRecording(transfer, &error);
        if (!sound)
            return Fail(error);
        sound_path = scratch->File("sound.wav");
        const kesexport::PcmSound heard = kesexport::SoundFrom(
            *sound, span->start_ns, kesexport::SoundFramesIn(rate, frames, sound->sample_rate));
        if (!kesexport::WriteWav(sound_path, heard, &error))
            return Fail(error);
    }

    const kesexport::PictureSize size =
        kesexport::ExportPictureSize(span->columns * pc::FontTable::kWidth, options.scale);
    const std::string partial = PartialOutputPath(options.output);
    kesexport::ChildOptions encoder;
    encoder.program = *ffmpeg;
    encoder.arguments = FfmpegArguments(rate, size, sound_path, partial);
    encoder.environment = kesexport::EnvironmentWith({});
    encoder.error_path = scratch->File("ffmpeg.err");
    encoder.input_pipe = true;
    std::optional<kesexport::Child> child = kesexport::Child::Start(encoder, &error);
    if (!child)
        return Fail(error);
    std::string write_error;
    const bool rendered = kesexport::RenderFrames(
        screens, *span, rate, frames, options.scale, *font,
        [&](const pc::RgbImage& picture) {
            return WriteAll(child->input(), picture.pixels.data(), picture.pixels.size(),
                            &write_error);
        },
        &error);
    const kesexport::ChildEnd end = child->Wait();
    std::error_code ignored;
    if (kesexport::Interrupted()) {
        fs::remove(partial, ignored);
        return kInterruptedCode;
    }
    if (!end.succeeded()) {
        fs::remove(partial, ignored);
        const std::string said =
            LastLines(ReplaceAll(ReadText(encoder.error_path), partial, options.output), 8);
        std::fprintf(stderr, "kesexport: ffmpeg failed (%s)%s\n%s", end.Describe().c_str(),
                     said.empty() ? " and said nothing" : ":", said.c_str());
        return 1;
    }
    if (!rendered) {
        fs::remove(partial, ignored);
        return Fail(write_error.empty() ? error : write_error);
    }
    fs::rename(partial, options.output, code);
    if (code) {
        fs::remove(partial, ignored);
        return Fail(options.output + ": " + code.message());
    }
    std::printf("kesexport: wrote %s: %llu frames at %s fps, %dx%d, %.2f s%s\n",
                options.output.c_str(), static_cast<unsigned long long>(frames),
                RateText(rate).c_str(), size.width, size.height,
                static_cast<double>(frames) * static_cast<double>(rate.denominator) /
                    static_cast<double>(rate.numerator),
                sound_path.empty() ? ", no sound" : ", with sound");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = pc::AnswerHostOptions(argc, argv, "kesexport", kHelp))
        return *answered;
    std::string error;
    const std::optional<Options> options = ParseOptions(argc, argv, &error);
    if (!options)
        return Fail(error);
    kesexport::CatchInterrupts();
    const int code = Export(*options);
    if (code == kInterruptedCode)
        std::fprintf(stderr, "kesexport: interrupted\n");
    return code;
}
