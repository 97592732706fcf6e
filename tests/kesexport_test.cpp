// kesexport, black box: the real kesexport, kesplay and ffmpeg, read back with ffprobe/ffmpeg.
#include "player_fixture.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using testing_support::WriteFile;

constexpr int kChunks = 48; // 1.6 s at 30 frames a second
constexpr uint16_t kChunkSize = 735;
constexpr uint16_t kSampleRate = 22050;
constexpr int kLoudChunk = 10;

std::optional<std::string> OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/" + program;
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Every cell of frame k a full block in its own colour, never black, so each frame is told by
// any pixel; silence but for one loud chunk, so the sound's place can be found.
uint8_t FrameColour(int frame) {
    return static_cast<uint8_t>(1 + frame % 15);
}

std::string Movie(uint16_t chunk_size = kChunkSize) {
    std::string bytes = player_testing::MovieHeaderBytes(kSampleRate, chunk_size);
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        for (int cell = 0; cell < 1000; ++cell) {
            bytes += static_cast<char>(0xDB);
            bytes += static_cast<char>(FrameColour(chunk));
        }
        for (int sample = 0; sample < chunk_size; ++sample) {
            const bool high = sample / 10 % 2 == 0;
            bytes += static_cast<char>(chunk != kLoudChunk ? 0x80 : high ? 0xE0 : 0x20);
        }
    }
    return bytes;
}

uint32_t CgaColour(uint8_t index) {
    static constexpr uint32_t kPalette[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
    };
    return kPalette[index];
}

// Colours through H.264 in 4:2:0 come back within a few levels.
bool NearColour(uint32_t seen, uint32_t wanted) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>(seen >> shift & 0xFF);
        const int b = static_cast<int>(wanted >> shift & 0xFF);
        if (std::abs(a - b) > 12)
            return false;
    }
    return true;
}

class KesexportTest : public testing::Test {
  protected:
    void SetUp() override {
        ffmpeg_ = OnPath("ffmpeg");
        ffprobe_ = OnPath("ffprobe");
        if (!ffmpeg_ || !ffprobe_)
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        WriteFile(movie_, Movie());
    }

    RunResult Export(const std::vector<std::string>& options) {
        RunOptions run;
        run.arguments = {movie_, video_};
        run.arguments.insert(run.arguments.end(), options.begin(), options.end());
        return RunProgram(KES_EXPORT_BINARY, run);
    }

    // ffprobe's fields of each stream, by codec type ("video", "audio").
    std::map<std::string, std::map<std::string, std::string>> Streams() {
        RunOptions run;
        run.arguments = {"-v",
                         "error",
                         "-count_frames",
                         "-show_entries",
                         "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,"
                         "nb_read_frames,duration,sample_rate",
                         "-of",
                         "compact=p=0",
                         video_};
        const RunResult result = RunProgram(*ffprobe_, run);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::map<std::string, std::map<std::string, std::string>> streams;
        std::stringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            std::map<std::string, std::string> fields;
            std::stringstream parts(line);
            for (std::string part; std::getline(parts, part, '|');) {
                const size_t equals = part.find('=');
                if (equals != std::string::npos)
                    fields[part.substr(0, equals)] = part.substr(equals + 1);
            }
            streams[fields["codec_type"]] = fields;
        }
        return streams;
    }

    // The colour in the middle of every frame.
    std::vector<uint32_t> MiddleColours(int width, int height) {
        RunOptions run;
        run.arguments = {
            "-v",       "error",
            "-i",       video_,
            "-vf",      "crop=2:2:" + std::to_string(width / 2) + ":" + std::to_string(height / 2),
            "-f",       "rawvideo",
            "-pix_fmt", "rgb24",
            "pipe:1"};
        const RunResult result = RunProgram(*ffmpeg_, run);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::vector<uint32_t> colours;
        for (size_t at = 0; at + 12 <= result.out.size(); at += 12) {
            const auto* p = reinterpret_cast<const uint8_t*>(result.out.data() + at);
            colours.push_back(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
        return colours;
    }

    // The sound as mono 16-bit samples at 48 kHz.
    std::vector<int16_t> Sound() {
        RunOptions run;
        run.arguments = {"-v", "error", "-i",    video_, "-map",  "0:a",   "-ac",
                         "1",  "-ar",   "48000", "-f",   "s16le", "pipe:1"};
        const RunResult result = RunProgram(*ffmpeg_, run);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::vector<int16_t> samples(result.out.size() / 2);
        std::memcpy(samples.data(), result.out.data(), samples.size() * 2);
        return samples;
    }

    TempDirectory directory_;
    const std::string movie_ = directory_.File("movie.dat");
    const std::string video_ = directory_.File("movie.mp4");
    std::optional<std::string> ffmpeg_, ffprobe_;
};

// Seconds from the first screen of the movie to the loud chunk's first sound, in the
// recordings of kesplay itself: the truth that the export must keep.
std::optional<double> LoudSoundAfterFirstFrame(const std::string& movie) {
    TempDirectory recording;
    RunOptions run;
    // A DOS command line: a path that starts with "/" would be a switch.
    const std::filesystem::path path(movie);
    run.arguments = {path.filename().string()};
    run.directory = path.parent_path().string();
    run.environment = {{"KESPC_KEYS", "n Enter"}, {"KESPC_RECORD", recording.path()}};
    const RunResult result = RunProgram(KES_PLAY_BINARY, run);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;

    std::optional<int64_t> first_frame_ns;
    for (const pc::ScreenRecord& record :
         player_testing::ReadScreenRecords(recording.File("screen.bin"))) {
        if (!first_frame_ns && record.columns == 40 && record.cells[0] == 0xDB &&
            record.cells[1] == FrameColour(0))
            first_frame_ns = record.time.nanoseconds();
    }
    if (!first_frame_ns)
        return std::nullopt;

    int last = 0;
    for (const auto& entry : std::filesystem::directory_iterator(recording.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("audio-"))
            last = std::max(last, std::atoi(name.c_str() + 6));
    }
    const std::string wav = ReadFile(recording.File("audio-" + std::to_string(last) + ".wav"));
    const auto u32 = [&wav](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, wav.data() + at, 4);
        return value;
    };
    const size_t data = wav.find("data");
    if (wav.size() < 44 || data == std::string::npos)
        return std::nullopt;
    const size_t time = wav.find("mtim", data + 8 + u32(data + 4));
    if (time == std::string::npos)
        return std::nullopt;
    int64_t start_ns = 0;
    std::memcpy(&start_ns, wav.data() + time + 8, 8);
    size_t loud = 0;
    while (loud < u32(data + 4) && static_cast<uint8_t>(wav[data + 8 + loud]) != 0xE0)
        ++loud;
    return (static_cast<double>(start_ns - *first_frame_ns) +
            static_cast<double>(loud) * 1e9 / u32(24)) /
           1e9;
}

TEST_F(KesexportTest, VideoShowsEveryFrameInOrderWithItsSoundInPlace) {
    const RunResult result = Export({});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

    auto streams = Streams();
    auto& video = streams["video"];
    auto& audio = streams["audio"];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], "640");
    EXPECT_EQ(video["height"], "480");
    EXPECT_EQ(video["r_frame_rate"], "30/1");
    EXPECT_EQ(audio["codec_name"], "aac");
    // The card plays the last chunks out before the player leaves the movie's mode; the last
    // frame stays up meanwhile.
    const int frames = std::atoi(video["nb_read_frames"].c_str());
    EXPECT_GE(frames, kChunks);
    EXPECT_LE(frames, kChunks + 6);
    const double duration = std::atof(video["duration"].c_str());
    EXPECT_NEAR(duration, frames / 30.0, 0.001);
    EXPECT_NEAR(std::atof(audio["duration"].c_str()), duration, 0.03);

    const std::vector<uint32_t> colours = MiddleColours(640, 480);
    ASSERT_EQ(colours.size(), static_cast<size_t>(frames));
    for (int frame = 0; frame < frames; ++frame) {
        const uint32_t wanted = CgaColour(FrameColour(std::min(frame, kChunks - 1)));
        EXPECT_TRUE(NearColour(colours[frame], wanted))
            << "frame " << frame << ": " << std::hex << colours[frame] << " for " << wanted;
    }

    const std::vector<int16_t> sound = Sound();
    EXPECT_NEAR(sound.size() / 48000.0, duration, 0.05);
    size_t loud = 0;
    while (loud < sound.size() && std::abs(sound[loud]) < 8000)
        ++loud;
    ASSERT_LT(loud, sound.size()) << "the loud chunk is not heard";
    const std::optional<double> truth = LoudSoundAfterFirstFrame(movie_);
    ASSERT_TRUE(truth) << "kesplay's own recording has no first frame or no sound";
    EXPECT_NEAR(loud / 48000.0, *truth, 0.005);
}

TEST_F(KesexportTest, QuietExportAtTwiceTheRateShowsEachFrameTwiceWithoutSound) {
    const RunResult result = Export({"--quiet", "--fps", "60", "--scale", "1"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

    auto streams = Streams();
    EXPECT_EQ(streams.count("audio"), 0u);
    auto& video = streams["video"];
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "240");
    EXPECT_EQ(video["r_frame_rate"], "60/1");
    // Paced by the timer the player leaves the movie as soon as its last frame is up; that
    // frame still gets its whole period.
    EXPECT_EQ(video["nb_read_frames"], std::to_string(2 * kChunks));
    EXPECT_NEAR(std::atof(video["duration"].c_str()), kChunks / 30.0, 0.001);

    const std::vector<uint32_t> colours = MiddleColours(320, 240);
    ASSERT_EQ(colours.size(), static_cast<size_t>(2 * kChunks));
    for (int frame = 0; frame < 2 * kChunks; ++frame) {
        const uint32_t wanted = CgaColour(FrameColour(frame / 2));
        EXPECT_TRUE(NearColour(colours[frame], wanted))
            << "frame " << frame << ": " << std::hex << colours[frame] << " for " << wanted;
    }
}

TEST_F(KesexportTest, FailuresSayWhyAndLeaveTheOutputAlone) {
    const std::string empty_path = directory_.File("empty");
    std::filesystem::create_directory(empty_path);
    const std::string no_audio = directory_.File("no-audio.dat");
    WriteFile(no_audio, Movie(0));
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string expected; // in standard error
    } cases[] = {
        {"missing movie",
         {directory_.File("none.dat"), video_},
         {},
         "kesexport: " + directory_.File("none.dat") + ": No such file or directory\n"},
        {"kesplay refuses the movie",
         {no_audio, video_},
         {},
         "kesexport: kesplay failed (exit code 127):\n  Fatal #127: "},
        {"no ffmpeg",
         {movie_, video_},
         {{"PATH", empty_path}},
         "kesexport: ffmpeg is not installed (apt-get install ffmpeg)\n"},
        {"no output directory",
         {movie_, directory_.File("none/movie.mp4")},
         {},
         "kesexport: " + directory_.File("none/movie.mp4") + ": the directory " +
             directory_.File("none") + " does not exist\n"},
        {"bad scale", {movie_, video_, "--scale", "0"}, {}, "kesexport: --scale takes"},
        {"no output", {movie_}, {}, "kesexport: usage: kesexport MOVIE OUTPUT"},
    };
    for (const auto& c : cases) {
        WriteFile(video_, "old");
        RunOptions run;
        run.arguments = c.arguments;
        run.environment = c.environment;
        const RunResult result = RunProgram(KES_EXPORT_BINARY, run);
        EXPECT_EQ(result.exit_code, 1) << c.what;
        EXPECT_EQ(result.err.rfind(c.expected, 0), 0u) << c.what << ": " << result.err;
        EXPECT_EQ(ReadFile(video_), "old") << c.what;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
            files += entry.path().filename().string().starts_with(".kesexport") ? 1 : 0;
        EXPECT_EQ(files, 0u) << c.what << ": a partial file is left";
    }
}

TEST_F(KesexportTest, KesplayIsLookedForBesideKesexport) {
    const std::string alone = directory_.File("kesexport");
    std::filesystem::copy_file(KES_EXPORT_BINARY, alone);
    std::filesystem::permissions(alone, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    RunOptions run;
    run.arguments = {movie_, video_};
    const RunResult result = RunProgram(alone, run);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kesexport: cannot find kesplay next to kesexport (looked for " +
                              directory_.File("kesplay") + ")\n");
}

} // namespace
