// kesconvert, black box: the real program on small videos made by ffmpeg at test time; its
// movies checked byte by byte, against kesmux and in kesplay.
#include "media_samples.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::MakeMedia;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;

// A movie opens with 12 bytes: the tag KSQF, the sample rate as a word at 4 and the sound bytes of
// one chunk as a word at 6. The chunks follow without a gap.
constexpr size_t kHeader = 12;
// The picture that leads each chunk: 25 rows of 40 cells, two bytes a cell, character then
// attribute. The chunk's sound comes right after it, so the distance between chunks is 2000 plus
// the word at 6.
constexpr size_t kFrame = 2000;

// Little-endian: the bytes 2A 56 give 0x562A, 22058. The casts keep a byte of 0x80 or more from
// being sign-extended where char is signed. Nothing checks the range, so the movie's size must be
// known to cover `at + 1` first.
unsigned Word(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

// Each test gets its own fixture and so its own directory. The programs run inside it, which is
// why the tests pass bare file names and the expected messages show them without a path.
class KesconvertTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::FfmpegCommand()) {
            // A skip in SetUp keeps the test's body from running, so the bodies may count on
            // ffmpeg.
            GTEST_SKIP() << "ffmpeg is needed to make the test videos";
        }
    }
    std::string File(const std::string& name) const { return directory_.File(name); }
    std::string Make(const std::string& name, const std::vector<std::string>& arguments) {
        std::string error;
        // EXPECT because ASSERT's bare return does not compile in a function that returns a value.
        // A failed ffmpeg is recorded and the test goes on without the file.
        EXPECT_TRUE(MakeMedia(File(name), arguments, &error)) << error;
        return File(name);
    }
    // testsrc2 with a stereo tone, at `rate` pictures a second.
    std::string Clip(const std::string& name, const std::string& rate, double seconds) {
        const std::string length = std::to_string(seconds);
        // The bar in aevalsrc separates the channels: 440 Hz on the left, 660 Hz on the right.
        return Make(name, {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=" + rate + ":d=" + length,
                           "-f", "lavfi", "-i",
                           "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=" + length,
                           "-c:v", "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le", "-shortest"});
    }
    // Two threads: the suite runs many programs side by side.
    RunResult Convert(std::vector<std::string> arguments) {
        RunOptions run;
        run.arguments = std::move(arguments);
        // Added after the caller's arguments, so the first two places stay INPUT and OUTPUT, and a
        // call with the input alone still lacks its output.
        run.arguments.insert(run.arguments.end(), {"--threads", "2"});
        run.directory = directory_.path();
        return RunProgram(KES_CONVERT_BINARY, run);
    }
    // Everything in the directory: nothing may be left behind under another name.
    std::vector<std::string> Names() const { return directory_.Names(); }
    testing_support::TempDirectory directory_;
};

TEST_F(KesconvertTest, WritesWhatKesmuxWritesFromTheDumps) {
    // 23.976 pictures a second: the sample rate must move, as kesmux moves it.
    Clip("clip.avi", "24000/1001", 1.5);
    const RunResult converted = Convert({"clip.avi", "movie.ksq", "--dumps", "dumps"});
    ASSERT_EQ(converted.exit_code, 0) << converted.err;
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(converted.err, "");
    const std::string movie = ReadFile(File("movie.ksq"));
    ASSERT_GE(movie.size(), kHeader);
    EXPECT_EQ(movie.substr(0, 4), "KSQF");
    // 22050 / 23.976 is 919.67 samples a frame. A chunk holds a whole number of them, so 920, and
    // 920 * 23.976 gives 22058 Hz.
    EXPECT_EQ(Word(movie, 4), 22058u);
    EXPECT_EQ(Word(movie, 6), 920u);
    const size_t stride = kFrame + 920;
    ASSERT_EQ((movie.size() - kHeader) % stride, 0u);
    const size_t frames = (movie.size() - kHeader) / stride;
    // 36 pictures (and no more sound than that), padded to 40.
    EXPECT_EQ(frames, 40u);
    // 1.5 s at 23.976 is 35.96, so 36 pictures and the last one is chunk 35. The padding, chunks
    // 36 to 39, must repeat that picture over silence, which is the byte 0x7F.
    const std::string last_picture = movie.substr(kHeader + 35 * stride, kFrame);
    for (size_t frame = 36; frame < frames; ++frame) {
        EXPECT_EQ(movie.substr(kHeader + frame * stride, kFrame), last_picture);
        EXPECT_EQ(movie.substr(kHeader + frame * stride + kFrame, 920), std::string(920, '\x7F'));
    }

    RunOptions mux;
    mux.directory = File("dumps");
    // kesmux reads its answers from standard input, one to a line. Chunks are numbered from 0, so
    // 40 of them end at 39. It is given 22050 and not the header's 22058: it has to move the rate
    // by itself for the bytes to agree.
    mux.input =
        "movie\r\nmovie.raw\r\n0\r\n" + std::to_string(frames - 1) + "\r\n22050\r\n23.976\r\n\r\n";
    const RunResult muxed = RunProgram(testing_support::KesmuxBinary(), mux);
    ASSERT_EQ(muxed.exit_code, 0) << muxed.out;
    EXPECT_NE(muxed.out.find("40 A/V chunks written to movie.ksq"), std::string::npos) << muxed.out;
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary movies, some 117 KB
    // each, on a mismatch.
    EXPECT_TRUE(ReadFile(File("dumps/movie.ksq")) == movie) << "kesmux wrote other bytes";
}

TEST_F(KesconvertTest, TheMoviePlaysAtItsRate) {
    Clip("clip.mkv", "25", 0.64);
    // 11025 / 25 is exactly 441 samples a frame, so the rate need not move and the player must
    // report the very numbers asked for.
    ASSERT_EQ(Convert({"clip.mkv", "clip.ksq", "--rate", "11025", "--fit", "crop"}).exit_code, 0);
    RunOptions play;
    play.arguments = {"/q", "clip.ksq"};
    play.directory = directory_.path();
    play.environment["KESPC_KEYS"] = "n Enter";
    const RunResult played = RunProgram(testing_support::KesplayBinary(), play);
    EXPECT_EQ(played.exit_code, 0) << played.out;
    EXPECT_NE(played.out.find("Video appears to be 25.00fps with an audio sample rate of 11025."),
              std::string::npos)
        << played.out;
}

// A field of mid grey, between the palette's greys: by default a shade glyph in two colours
// everywhere; with --dither none the flat nearest grey.
TEST_F(KesconvertTest, DitherChoosesBetweenMixingPatternsAndTheSharpPicture) {
    Make("grey.mkv",
         {"-f", "lavfi", "-i", "color=c=0x808080:s=160x120:r=10:d=0.8", "-c:v", "ffv1"});
    struct Case {
        std::vector<std::string> options;
        bool pattern;
    };
    // The first case gives no option and must behave as `pattern` does, which pins the default.
    // All three write grey.ksq, each over the one before.
    for (const Case& c :
         {Case{{}, true}, Case{{"--dither", "pattern"}, true}, Case{{"--dither", "none"}, false}}) {
        std::vector<std::string> arguments = {"grey.mkv", "grey.ksq", "--quiet"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Convert(arguments).exit_code, 0);
        const std::string movie = testing_support::ReadFile(File("grey.ksq"));
        ASSERT_GE(movie.size(), kHeader + kFrame);
        // The middle of the screen, away from the letterbox's edges.
        const uint8_t character = static_cast<uint8_t>(movie[kHeader + (12 * 40 + 20) * 2]);
        // Row 12, column 20 is cell 500, so its character is 1000 bytes into the picture and its
        // attribute the byte after. The attribute's low half is the foreground colour, the high
        // half the background.
        const uint8_t attribute = static_cast<uint8_t>(movie[kHeader + (12 * 40 + 20) * 2 + 1]);
        if (c.pattern) {
            // 0xB0 to 0xB2 are the three shade glyphs of the PC character set. They mix colours
            // only when foreground and background differ, hence the second check. The unary plus
            // prints the byte as a number and not as a character.
            EXPECT_TRUE(character >= 0xB0 && character <= 0xB2) << std::hex << +character;
            EXPECT_NE(attribute & 0x0F, attribute >> 4);
        } else {
            // One colour: a space, a full block or any glyph in equal colours.
            EXPECT_TRUE(character == 0x20 || character == 0xDB ||
                        (attribute & 0x0F) == attribute >> 4)
                << std::hex << +character << " " << +attribute;
        }
    }
}

// A grey picture that does not say its range (a greyscale TIFF, a grey lossless video) holds
// full-range levels, as ffmpeg shows it: its screen is the one the same greys in RGB give. Read
// as limited range, its darks went darker and its lights lighter (68 of 255 drawn as about 60,
// 218 as 235).
TEST_F(KesconvertTest, AGreyPictureWithoutItsRangeIsFullRange) {
    for (const char* level : {"444444", "bcbcbc", "dadada"}) {
        SCOPED_TRACE(level);
        Make("rgb.png", {"-f", "lavfi", "-i", std::string("color=c=0x") + level + ":s=160x120",
                         "-frames:v", "1", "-pix_fmt", "rgb24"});
        Make("grey.tiff", {"-i", File("rgb.png"), "-pix_fmt", "gray"});
        Make("grey.mkv", {"-i", File("rgb.png"), "-pix_fmt", "gray", "-color_range", "unknown",
                          "-c:v", "ffv1"});
        ASSERT_EQ(Convert({"rgb.png", "rgb.ksq", "--quiet"}).exit_code, 0);
        const std::string rgb = ReadFile(File("rgb.ksq")).substr(0, kHeader + kFrame);
        for (const char* grey : {"grey.tiff", "grey.mkv"}) {
            ASSERT_EQ(Convert({grey, "grey.ksq", "--quiet"}).exit_code, 0);
            EXPECT_EQ(ReadFile(File("grey.ksq")).substr(kHeader, kFrame), rgb.substr(kHeader))
                << grey;
        }
    }
}

// --refine draws the same movie, frame for frame and sound for sound, with some cells chosen
// again beside their neighbours.
TEST_F(KesconvertTest, RefineRedrawsCellsOfTheSameMovie) {
    Clip("clip.mkv", "25", 0.6);
    ASSERT_EQ(Convert({"clip.mkv", "plain.ksq", "--quiet"}).exit_code, 0);
    ASSERT_EQ(Convert({"clip.mkv", "refined.ksq", "--quiet", "--refine"}).exit_code, 0);
    const std::string plain = testing_support::ReadFile(File("plain.ksq"));
    const std::string refined = testing_support::ReadFile(File("refined.ksq"));
    ASSERT_EQ(plain.size(), refined.size());
    ASSERT_EQ(plain.substr(0, kHeader), refined.substr(0, kHeader));
    const size_t chunk = kFrame + Word(plain, 6);
    int cells_redrawn = 0;
    for (size_t at = kHeader; at + chunk <= plain.size(); at += chunk) {
        for (size_t cell = 0; cell < kFrame; cell += 2)
            cells_redrawn += plain.compare(at + cell, 2, refined, at + cell, 2) != 0;
        EXPECT_EQ(plain.substr(at + kFrame, chunk - kFrame),
                  refined.substr(at + kFrame, chunk - kFrame));
    }
    EXPECT_GT(cells_redrawn, 20);
}

TEST_F(KesconvertTest, ASourceWithoutSoundGivesSilenceAndSaysSo) {
    Make("mute.mkv", {"-f", "lavfi", "-i", "smptebars=s=160x120:r=10:d=0.8", "-c:v", "ffv1"});
    const RunResult converted = Convert({"mute.mkv", "mute.ksq", "--fps", "10"});
    ASSERT_EQ(converted.exit_code, 0);
    EXPECT_EQ(converted.err,
              "kesconvert: --fps 10 is below 20: with /q the player shows the movie at "
              "20 frames a second, too fast\n"
              "kesconvert: mute.mkv has no sound: the movie is silent\n");
    const std::string movie = ReadFile(File("mute.ksq"));
    // --fps 10 is kept, so 0.8 s is 8 chunks, and 22050 / 10 gives 2205 sound bytes in each with
    // no rounding.
    ASSERT_EQ(movie.size(), kHeader + 8 * (kFrame + 2205));
    for (size_t frame = 0; frame < 8; ++frame) {
        EXPECT_EQ(movie.substr(kHeader + frame * (kFrame + 2205) + kFrame, 2205),
                  std::string(2205, '\x7F'));
    }
    // --fps is left out here, so the notice that --quiet has to hold back is the one about the
    // missing sound.
    EXPECT_EQ(Convert({"mute.mkv", "quiet.ksq", "--quiet"}).err, "");
}

TEST_F(KesconvertTest, NormalizeBringsTheSoundsPeakToOneDecibelBelowFullScale) {
    Make("soft.mkv",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=0.64", "-f", "lavfi", "-i",
          "aevalsrc=0.1*sin(2*PI*300*t):s=44100:d=0.64", "-c:v", "ffv1", "-c:a", "pcm_s16le"});
    // The highest sample above the middle value 127. Only the upper half of the wave is looked at,
    // which is enough for a sine. The stride is fixed at 882 sound bytes, 22050 / 25, so it fits
    // only movies at that rate.
    const auto loudest = [this](const std::string& name) {
        const std::string movie = ReadFile(File(name));
        int peak = 0;
        // Stops before a chunk that is not whole, so no index runs past the end; a movie without a
        // whole chunk gives 0.
        for (size_t frame = 0; kHeader + (frame + 1) * (kFrame + 882) <= movie.size(); ++frame)
            for (size_t i = 0; i < 882; ++i)
                peak = std::max(peak, static_cast<uint8_t>(
                                          movie[kHeader + frame * (kFrame + 882) + kFrame + i]) -
                                          127);
        return peak;
    };
    ASSERT_EQ(Convert({"soft.mkv", "as_is.ksq", "--rate", "22050"}).exit_code, 0);
    // No --rate here: the default must be 22050 too, or `loudest` would step through this movie
    // with the wrong stride.
    ASSERT_EQ(Convert({"soft.mkv", "loud.ksq", "--normalize"}).exit_code, 0);
    // 0.1 of full scale is 12.7 steps; -1 dBFS is 113.2 steps (dither adds up to one).
    EXPECT_NEAR(loudest("as_is.ksq"), 13, 1);
    EXPECT_NEAR(loudest("loud.ksq"), 113, 1);
}

TEST_F(KesconvertTest, OnATerminalAProgressBarAndOneSummaryLine) {
    if (access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "script (bsdutils) is needed for a terminal";
    Clip("clip.mkv", "25", 0.64);
    RunOptions run;
    // script runs the command on a pseudo-terminal. -e hands back the command's own exit code,
    // without which the check below would say nothing about kesconvert. /dev/null takes the
    // transcript, so no file is added.
    run.arguments = {"-qec", std::string(KES_CONVERT_BINARY) + " clip.mkv clip.ksq", "/dev/null"};
    run.directory = directory_.path();
    // On the terminal standard output and standard error are one stream, so the bar and the
    // summary are both looked for in `out`.
    const RunResult result = RunProgram("/usr/bin/script", run);
    ASSERT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("/16 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" fps "), std::string::npos) << result.out;
    // 0.64 s at 25 is 16 frames, whole segments already, so no padding; the length is shown as
    // 0.6. The text stops before the time taken, which differs from run to run.
    EXPECT_NE(result.out.find("kesconvert: clip.ksq: 16 frames (0 of padding) at 25 fps, 22050 Hz, "
                              "0.6 s in "),
              std::string::npos)
        << result.out;
}

// On a terminal narrower than the bar, each draw still fits on its line: one that wrapped would
// leave a copy of itself on every draw.
TEST_F(KesconvertTest, TheProgressBarFitsANarrowTerminal) {
    if (access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "script (bsdutils) is needed for a terminal";
    Clip("clip.mkv", "25", 0.64);
    for (const int columns : {40, 12}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        RunOptions run;
        run.arguments = {"-qec",
                         "stty cols " + std::to_string(columns) + " && exec " +
                             std::string(KES_CONVERT_BINARY) + " clip.mkv clip.ksq",
                         "/dev/null"};
        run.directory = directory_.path();
        const RunResult result = RunProgram("/usr/bin/script", run);
        ASSERT_EQ(result.exit_code, 0) << result.out;
        // Each draw: a carriage return, the line, then the end of the line erased.
        size_t draws = 0;
        for (size_t at = result.out.find('\r'); at != std::string::npos;
             at = result.out.find('\r', at + 1)) {
            const size_t end = result.out.find("\033[K", at);
            if (end == std::string::npos || end == at + 1)
                continue;
            ++draws;
            EXPECT_LT(end - at - 1, static_cast<size_t>(columns))
                << result.out.substr(at + 1, end - at - 1);
        }
        EXPECT_GE(draws, 1u) << result.out;
    }
}

TEST_F(KesconvertTest, BadInputGetsOneLineAndNoMovie) {
    Clip("clip.mkv", "25", 0.4);
    testing_support::WriteFile(File("notes.txt"), "not a video\n");
    Make("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"});
    std::filesystem::create_directory(File("folder"));
    ASSERT_EQ(Convert({"clip.mkv", "made.ksq", "--quiet"}).exit_code, 0);
    std::string dump;
    for (int cell = 0; cell < 1000; ++cell)
        dump += "0\x07";
    testing_support::WriteFile(File("clip0.dmp"), dump);
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string err;
    } cases[] = {
        {{"missing.mp4", "out.ksq"}, 1, "kesconvert: missing.mp4: No such file or directory\n"},
        // The media libraries took a movie for AMR sound and made a movie of its noise.
        {{"made.ksq", "out.ksq"},
         1,
         "kesconvert: made.ksq: a kesplay movie already (kesplay plays it, kesexport makes a "
         "video of it)\n"},
        {{"notes.txt", "out.ksq"}, 1, "kesconvert: notes.txt: not a video file that can be read\n"},
        // A frame dump parses as AMR sound without its header: it was converted as noise.
        {{"clip0.dmp", "out.ksq"}, 1, "kesconvert: clip0.dmp: not a video file that can be read\n"},
        {{"clip.mkv", "out.ksq", "--start", "5"},
         1,
         "kesconvert: clip.mkv: no pictures in the stretch to convert\n"},
        {{"clip.mkv", "out.ksq", "--rate", "48000"},
         2,
         "kesconvert: --rate 48000: give a whole number from 3922 to 45454 Hz, the rates the "
         "player plays\n"},
        {{"clip.mkv", "out.ksq", "--rate", "3000"},
         2,
         "kesconvert: --rate 3000: give a whole number from 3922 to 45454 Hz, the rates the player "
         "plays\n"},
        {{"clip.mkv", "out.ksq", "--rate", "22050.5"},
         2,
         "kesconvert: --rate 22050.5: give a whole number from 3922 to 45454 Hz, the rates the "
         "player plays\n"},
        {{"clip.mkv", "out.ksq", "--fps", "23,976"},
         2,
         "kesconvert: --fps 23,976: give frames a second as a decimal number from 4 to 60 (29.97 "
         "for "
         "30000/1001), the rates the player paces\n"},
        // The form ffprobe gives a frame rate in: a rate the player paces, as a decimal.
        {{"clip.mkv", "out.ksq", "--fps", "30000/1001"},
         2,
         "kesconvert: --fps 30000/1001: give frames a second as a decimal number from 4 to 60 "
         "(29.97 for 30000/1001), the rates the player paces\n"},
        {{"clip.mkv", "out.ksq", "--start", "100000000000000000000"},
         2,
         "kesconvert: --start 100000000000000000000: give seconds as a decimal number, at most "
         "1000000000\n"},
        {{"clip.mkv", "out.ksq", "--duration", "1000000000.5"},
         2,
         "kesconvert: --duration 1000000000.5: give seconds as a decimal number above 0, at most "
         "1000000000\n"},
        {{"clip.mkv", "out.ksq", "--fit", "zoom"},
         2,
         "kesconvert: --fit zoom: letterbox, crop or stretch\n"},
        {{"clip.mkv", "out.ksq", "--dither", "ordered"},
         2,
         "kesconvert: --dither ordered: pattern or none\n"},
        {{"clip.mkv", "out.ksq", "--refine", "--dither", "none"},
         2,
         "kesconvert: --refine weighs patterns: it goes with --dither pattern, not none\n"},
        {{"clip.mkv", "out.ksq", "--size", "2"},
         2,
         "kesconvert: unknown option --size; usage: kesconvert INPUT OUTPUT [options] (--help "
         "for the list)\n"},
        {{"clip.mkv"},
         2,
         "kesconvert: no output; usage: kesconvert INPUT OUTPUT [options] (--help for the list)\n"},
        {{"clip.mkv", "nowhere/out.ksq"},
         1,
         "kesconvert: cannot write nowhere/out.ksq: No such file or directory\n"},
        {{"clip.mkv", "folder"}, 1, "kesconvert: cannot write folder: it is a directory\n"},
        {{"clip.mkv", "./clip.mkv"},
         1,
         "kesconvert: ./clip.mkv: that is the input; give another name for the movie\n"},
        {{"folder", "out.ksq"}, 1, "kesconvert: folder: is a directory, not a video\n"},
        {{"clip.mkv", "folder/clip.raw", "--dumps", "folder"},
         1,
         "kesconvert: folder/clip.raw: that is the dumps' sound file; give the movie another "
         "name\n"},
    };
    for (const Case& c : cases) {
        const RunResult result = Convert(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv", "clip0.dmp", "folder", "made.ksq",
                                                     "notes.txt", "tone.wav"}))
            << c.err;
    }
}

// From a pipe the length is not known before: a start past the end is found once the input is
// read, and fails as it does for the file by name, a sound file (whose picture is a still) too.
TEST_F(KesconvertTest, AStartPastTheEndFailsFromAPipeAsFromTheFile) {
    Clip("clip.mkv", "25", 0.4);
    Make("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.4"});
    for (const char* source : {"clip.mkv", "tone.wav"}) {
        SCOPED_TRACE(source);
        RunOptions run;
        run.arguments = {"-", "piped.ksq", "--threads", "2", "--start", "5"};
        run.directory = directory_.path();
        run.input = ReadFile(File(source));
        const RunResult piped = RunProgram(KES_CONVERT_BINARY, run);
        EXPECT_EQ(piped.exit_code, 1);
        EXPECT_EQ(piped.err, "kesconvert: -: no pictures in the stretch to convert\n");
        EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv", "tone.wav"}));
    }
}

TEST_F(KesconvertTest, StandardInputAndPipesConvertAsTheFileDoes) {
    Clip("clip.mkv", "25", 0.64);
    // A temporary directory of its own, empty at the start, so anything found there after a run
    // came from kesconvert.
    std::filesystem::create_directory(File("tmp"));
    // With --normalize the peak must be known before the first sample is scaled, so the sound is
    // read twice. A pipe cannot be rewound, which makes this the case that needs a copy on disk.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--normalize"}}) {
        std::vector<std::string> from_file = {"clip.mkv", "file.ksq"};
        from_file.insert(from_file.end(), extra.begin(), extra.end());
        ASSERT_EQ(Convert(from_file).exit_code, 0);
        RunOptions run;
        run.arguments = {"-", "piped.ksq", "--threads", "2"};
        run.arguments.insert(run.arguments.end(), extra.begin(), extra.end());
        run.directory = directory_.path();
        run.input = ReadFile(File("clip.mkv"));
        run.environment["TMPDIR"] = File("tmp");
        const RunResult piped = RunProgram(KES_CONVERT_BINARY, run);
        ASSERT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        EXPECT_TRUE(ReadFile(File("piped.ksq")) == ReadFile(File("file.ksq")))
            << "standard input gave another movie";
        // The copy --normalize reads twice is gone.
        EXPECT_TRUE(std::filesystem::is_empty(File("tmp")));
    }
}

// OUTPUT - is standard output, as INPUT - is standard input: the movie the file gets, and no
// file named "-"; a terminal there is refused before anything is converted.
TEST_F(KesconvertTest, OutputDashIsStandardOutput) {
    Clip("clip.mkv", "25", 0.64);
    ASSERT_EQ(Convert({"clip.mkv", "file.ksq"}).exit_code, 0);
    const RunResult piped = Convert({"clip.mkv", "-"});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_TRUE(piped.out == ReadFile(File("file.ksq"))) << "standard output had another movie";
    EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv", "file.ksq"}));
    if (access("/usr/bin/script", X_OK) == 0) {
        RunOptions run;
        run.arguments = {"-qec", std::string(KES_CONVERT_BINARY) + " clip.mkv -", "/dev/null"};
        run.directory = directory_.path();
        const RunResult terminal = RunProgram("/usr/bin/script", run);
        EXPECT_EQ(terminal.exit_code, 1);
        EXPECT_NE(terminal.out.find("kesconvert: -: standard output is a terminal; give a file "
                                    "name or a pipe for the movie"),
                  std::string::npos)
            << terminal.out;
        EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv", "file.ksq"}));
    }
}

// An MP4 as most programs write it has its index after the pictures: from a pipe it cannot be
// read, and the one line says why and what to do; the same file by name converts.
TEST_F(KesconvertTest, AnMp4WithItsIndexLastIsRefusedFromAPipeWithTheReason) {
    Make("late.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=8", "-c:v", "libx264",
                      "-preset", "ultrafast"});
    RunOptions run;
    run.arguments = {"-", "piped.ksq", "--threads", "2"};
    run.directory = directory_.path();
    run.input = ReadFile(File("late.mp4"));
    const RunResult piped = RunProgram(KES_CONVERT_BINARY, run);
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(piped.err, "kesconvert: -: read failed: Invalid data found when processing input "
                         "(an MP4 or MOV file in a pipe needs its index at the front, as a \"fast "
                         "start\" file has it; give the file by name)\n");
    EXPECT_FALSE(std::filesystem::exists(File("piped.ksq")));
    EXPECT_EQ(Convert({"late.mp4", "named.ksq", "--quiet"}).exit_code, 0);
}

TEST_F(KesconvertTest, APortraitPhoneVideoStandsUpright) {
    // A landscape picture, white on its left half, stored with a quarter turn clockwise to
    // show: shown upright, the white half is on top and the sides are black.
    Make("phone.mp4", {"-f", "lavfi", "-i",
                       "color=black:s=320x180:r=25:d=0.32,geq=lum='if(lt(X,W/2),235,16)':cb=128:"
                       "cr=128",
                       "-c:v", "libx264", "-preset", "ultrafast"});
    // The track header's display matrix (after 40 bytes of other fields) set to the quarter
    // turn a phone writes: x' = -y + height, y' = x.
    std::string bytes = ReadFile(File("phone.mp4"));
    const size_t track = bytes.find("tkhd");
    ASSERT_NE(track, std::string::npos);
    // The entries are 16.16 fixed point, so 0x10000 is 1, 0xFFFF0000 is -1 and 180 << 16 is the
    // shift by the stored height. The last column is 2.30, where 0x40000000 is 1.
    const uint32_t matrix[9] = {0, 0x10000, 0, 0xFFFF0000u, 0, 0, 180u << 16, 0, 0x40000000};
    // MP4 fields are big-endian, so the top byte goes first: 0x10000 is written as 00 01 00 00.
    // The 4 skips the tag `tkhd` itself.
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[track + 4 + 40 + i * 4 + b] = static_cast<char>(matrix[i] >> (24 - 8 * b));
    testing_support::WriteFile(File("phone.mp4"), bytes);
    ASSERT_EQ(Convert({"phone.mp4", "phone.ksq", "--quiet"}).exit_code, 0);
    const std::string movie = ReadFile(File("phone.ksq"));
    ASSERT_GT(movie.size(), kHeader + kFrame);
    const auto cell = [&](int row, int column) {
        return movie.substr(kHeader + static_cast<size_t>(row * 40 + column) * 2, 2);
    };
    // Black is taken from the movie, so the test does not depend on which glyph stands for it. Had
    // the turn been ignored, the wide picture would reach column 0 with its white half, and the
    // corners would no longer match this cell.
    const std::string black = cell(12, 0); // beside the upright picture
    EXPECT_EQ(cell(0, 0), black);
    EXPECT_EQ(cell(24, 39), black);
    EXPECT_NE(cell(4, 20), black) << "the white half is not on top";
    EXPECT_EQ(cell(20, 20), black) << "the black half is not below";
}

TEST_F(KesconvertTest, AFailedWriteLeavesNothingBehind) {
    // Two seconds make 50 pictures of 2882 bytes a chunk, over 144,000 bytes, well past the limit
    // set below. The clip is made before the limit applies, so ffmpeg is not held to it.
    Clip("clip.mkv", "25", 2.0);
    testing_support::WriteFile(File("clip.ksq"), "an older movie");
    // A file size limit of 64 KiB makes the writes fail as a full disk would.
    RunOptions run;
    // The argument after the command string becomes the shell's $0, which spares quoting the
    // program's path. exec keeps the limit and makes the exit code kesconvert's own. Passing the
    // limit also raises SIGXFSZ, which by default kills, so the message can appear only if that
    // signal does not end the program.
    run.arguments = {"-c", "ulimit -f 64 && exec \"$0\" clip.mkv clip.ksq --threads 2",
                     KES_CONVERT_BINARY};
    run.directory = directory_.path();
    const RunResult result = RunProgram("/bin/sh", run);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kesconvert: cannot write clip.ksq: File too large\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"clip.ksq", "clip.mkv"}));
    // The older movie must survive whole, so the output's own name may not be touched until the
    // new movie is complete.
    EXPECT_EQ(ReadFile(File("clip.ksq")), "an older movie");
}

// A name as long as a file's may be (255 bytes) takes the movie: the temporary file beside it
// keeps what of the name fits.
TEST_F(KesconvertTest, ANameAsLongAsTheFileSystemTakesGetsItsMovie) {
    Clip("clip.mkv", "25", 0.64);
    const std::string longest = std::string(251, 'm') + ".ksq";
    const RunResult converted = Convert({"clip.mkv", longest, "--quiet"});
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv", longest}));
    EXPECT_EQ(std::filesystem::file_size(File(longest)), 12u + 16 * 2882);
}

// OUTPUT that is a pipe or a device by name is written as it stands, and one that is a link
// replaces the file the link names: a movie renamed over either would have put a plain file
// where the pipe, the device or the link was.
TEST_F(KesconvertTest, APipeOrALinkAsOutputIsWrittenThrough) {
    Clip("clip.mkv", "25", 0.64);
    ASSERT_EQ(Convert({"clip.mkv", "file.ksq"}).exit_code, 0);
    const std::string movie = ReadFile(File("file.ksq"));

    ASSERT_EQ(mkfifo(File("pipe").c_str(), 0600), 0);
    // The test's own writer keeps the pipe open until the converter is done, so the reader sees
    // its end then, whether or not the converter ever opened the pipe.
    const int reading = open(File("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reading, 0);
    const int holding = open(File("pipe").c_str(), O_WRONLY);
    ASSERT_GE(holding, 0);
    fcntl(reading, F_SETFL, fcntl(reading, F_GETFL) & ~O_NONBLOCK);
    std::string read;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t got; (got = ::read(reading, buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<size_t>(got));
    });
    const RunResult piped = Convert({"clip.mkv", "pipe"});
    close(holding);
    reader.join();
    close(reading);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_TRUE(read == movie) << "the pipe carried another movie";
    EXPECT_TRUE(std::filesystem::is_fifo(File("pipe")));

    testing_support::WriteFile(File("old.ksq"), "an older movie");
    std::filesystem::create_symlink("old.ksq", File("link.ksq"));
    const RunResult linked = Convert({"clip.mkv", "link.ksq"});
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(File("link.ksq")));
    EXPECT_TRUE(ReadFile(File("old.ksq")) == movie) << "the linked file is not the movie";

    // A link made ahead of its file: the file is made, and the link stays.
    std::filesystem::create_symlink("new.ksq", File("ahead.ksq"));
    const RunResult ahead = Convert({"clip.mkv", "ahead.ksq"});
    EXPECT_EQ(ahead.exit_code, 0) << ahead.err;
    EXPECT_TRUE(std::filesystem::is_symlink(File("ahead.ksq")));
    EXPECT_TRUE(ReadFile(File("new.ksq")) == movie) << "the linked file is not the movie";
    EXPECT_EQ(Names(), (std::vector<std::string>{"ahead.ksq", "clip.mkv", "file.ksq", "link.ksq",
                                                 "new.ksq", "old.ksq", "pipe"}));
}

// A pipe as OUTPUT whose reader goes away: a failed write said in one line, exit 1, and the copy
// --normalize made of a piped input removed, not a death by SIGPIPE that left the copy behind.
TEST_F(KesconvertTest, AReaderThatGoesAwayIsAFailedWrite) {
    Clip("clip.mkv", "25", 4.0);
    ASSERT_EQ(mkfifo(File("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(File("tmp"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int input = open(File("clip.mkv").c_str(), O_RDONLY);
        const int errors = open(File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input >= 0 && errors >= 0 && dup2(input, 0) == 0 && dup2(errors, 2) == 2 &&
            chdir(directory_.path().c_str()) == 0 && setenv("TMPDIR", "tmp", 1) == 0) {
            execl(KES_CONVERT_BINARY, KES_CONVERT_BINARY, "-", "pipe", "--normalize", "--quiet",
                  "--threads", "2", "--dither", "none", nullptr);
        }
        _exit(127);
    }
    // The reader takes the header and a little more, then goes.
    const int reader = open(File("pipe").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char bytes[100];
    EXPECT_GT(read(reader, bytes, sizeof bytes), 0);
    close(reader);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadFile(File("err.txt")), "kesconvert: cannot write pipe: Broken pipe\n");
    EXPECT_TRUE(std::filesystem::is_empty(File("tmp"))) << "the input's copy was left behind";
}

// A gap in the sound is silence, however long (a damaged timestamp ten minutes ahead, here):
// it is given to the resampler a block at a time, so it costs no memory to speak of. Made at
// once it was 230 MB and more for these ten minutes, and gigabytes for hours.
TEST_F(KesconvertTest, AGapInTheSoundTakesNoMemoryOfItsOwn) {
    const auto make = [this](const std::string& name, const std::vector<std::string>& filter) {
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=1",
                                              "-f", "lavfi", "-i", "sine=r=48000:d=1"};
        arguments.insert(arguments.end(), filter.begin(), filter.end());
        arguments.insert(arguments.end(), {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
        Make(name, arguments);
    };
    make("plain.mkv", {});
    make("jumped.mkv", {"-af", "asetpts='if(gte(N,20),PTS+600*48000,PTS)'"});
    // The most memory a conversion held, in KiB.
    const auto peak = [this](const char* input) {
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(directory_.path().c_str()) == 0)
                execl(KES_CONVERT_BINARY, KES_CONVERT_BINARY, input, "out.ksq", "--quiet",
                      "--threads", "2", "--dither", "none", nullptr);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << input << ": " << status;
        return static_cast<long>(usage.ru_maxrss);
    };
    const long plain = peak("plain.mkv");
    const long jumped_peak = peak("jumped.mkv");
    // Ten minutes and a second at 25 fps, padded to whole segments.
    EXPECT_EQ(std::filesystem::file_size(File("out.ksq")), 12u + 15032 * 2882);
    EXPECT_LT(jumped_peak, plain + 100 * 1024) << "KiB, against " << plain << " KiB";
}

// A signal that ends a conversion (Ctrl-C, SIGTERM, a hangup, the quit key) removes the
// half-written movie and says which it was in the exit code; one the caller ignores (nohup, a
// shell's background job) leaves the conversion to finish.
// After "--" every word is a file name, as host tools take it, so files whose names begin with
// two dashes can be named; before it such a word is an option.
TEST_F(KesconvertTest, AfterTwoDashesEveryWordIsAName) {
    Clip("clip.mkv", "25", 0.64);
    std::filesystem::rename(File("clip.mkv"), File("--help"));
    // (Convert adds its options at the end, where they would be names: these go first.)
    auto convert = [&](std::vector<std::string> words) {
        RunOptions run;
        run.arguments = {"--threads", "2"};
        run.arguments.insert(run.arguments.end(), words.begin(), words.end());
        run.directory = directory_.path();
        return RunProgram(KES_CONVERT_BINARY, run);
    };
    const RunResult named = convert({"--", "--help", "--version"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(File("--version")));
    // The same words without "--" are the options they look like.
    const RunResult asked = convert({"--help", "--version"});
    EXPECT_EQ(asked.exit_code, 0);
    EXPECT_EQ(asked.out.rfind("usage: kesconvert INPUT OUTPUT", 0), 0u) << asked.out;
    // A second "--" is a name too.
    const RunResult second = convert({"--", "--help", "--"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(File("--")));
}

TEST_F(KesconvertTest, SignalsRemoveTheHalfWrittenMovieUnlessIgnored) {
    Clip("clip.mkv", "25", 20.0);
    struct SignalCase {
        int signal;
        bool ignored;
        int exit_code;
    };
    for (const SignalCase c : {SignalCase{SIGINT, false, 130}, SignalCase{SIGTERM, false, 143},
                               SignalCase{SIGHUP, false, 129}, SignalCase{SIGQUIT, false, 131},
                               SignalCase{SIGHUP, true, 0}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored ? ", ignored" : ""));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(c.signal, c.ignored ? SIG_IGN : SIG_DFL);
            if (chdir(directory_.path().c_str()) == 0) {
                // The sharp picture's quicker search: the temporary file grows within the wait
                // also in a sanitizer build.
                execl(KES_CONVERT_BINARY, KES_CONVERT_BINARY, "clip.mkv", "out.ksq", "--quiet",
                      "--threads", "2", "--dither", "none", nullptr);
            }
            _exit(127);
        }
        // Once the temporary file holds 50 of the 500 chunks, the program is stopped where it
        // stands and signalled there.
        const auto partial_file = [this] {
            for (const std::string& name : Names()) {
                std::error_code error;
                if (name.rfind(".out.ksq.", 0) == 0 &&
                    std::filesystem::file_size(File(name), error) > 12 + 50 * 2882)
                    return true;
            }
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!partial_file() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(child, SIGSTOP);
        EXPECT_TRUE(partial_file()) << "no temporary file grew";
        kill(child, c.signal);
        kill(child, SIGCONT);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status;
        if (c.ignored) {
            EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv", "out.ksq"}));
            EXPECT_EQ(std::filesystem::file_size(File("out.ksq")), 12u + 504 * 2882);
            std::filesystem::remove(File("out.ksq"));
        } else {
            EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv"}));
        }
    }
}

} // namespace
