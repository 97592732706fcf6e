// Black-box runs of kesmux: answers on standard input, frame dumps and audio in a temporary
// directory, the transcript and the movie file compared byte for byte.
#include "movie/movie_format.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::WriteFile;

const std::string kPrompts = "Base filename of frames? 8-bit PCM audio filename? "
                             "Staring frame number? Ending frame number? "
                             "Audio playback sample rate? "
                             "Framerate of the source movie? (fractions like 23.976 are ok) ";
const std::string kGoAhead = "Hit enter to begin, or type quit to abort ";

std::string Selections(int rate, int chunk, const std::string& frame_rate, const std::string& base,
                       int start, int end, const std::string& audio) {
    return "Current selections: \r\n"
           "samplerate: " +
           std::to_string(rate) + "\r\nchunk size: " + std::to_string(chunk) +
           "\r\n framerate: " + frame_rate + "\r\n  basename: " + base +
           "\r\nstartframe: " + std::to_string(start) + "\r\n  endframe: " + std::to_string(end) +
           "\r\naudiofname: " + audio + "\r\n";
}

std::string Answers(const std::string& base, const std::string& audio, int start, int end, int rate,
                    const std::string& frame_rate, const std::string& go = "") {
    return base + "\n" + audio + "\n" + std::to_string(start) + "\n" + std::to_string(end) + "\n" +
           std::to_string(rate) + "\n" + frame_rate + "\n" + go + "\n";
}

// Frames and audio whose bytes tell where they came from.
std::string FrameBytes(int frame, size_t size = movie::kFrameSize) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + frame * 13 + i / 256) & 0xFF);
    }
    return bytes;
}

std::string AudioBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 1000 + 5) & 0xFF);
    }
    return bytes;
}

// The header as the file format lays it out.
std::string HeaderBytes(int rate, int chunk) {
    return std::string{'K',
                       'S',
                       'Q',
                       'F',
                       static_cast<char>(rate & 0xFF),
                       static_cast<char>(rate >> 8),
                       static_cast<char>(chunk & 0xFF),
                       static_cast<char>(chunk >> 8),
                       0,
                       40,
                       25,
                       0};
}

// A runtime-error line, wherever the location is.
const std::regex& RuntimeErrorTail(int number) {
    static std::map<int, std::regex> patterns;
    auto found = patterns.find(number);
    if (found == patterns.end()) {
        char text[16];
        std::snprintf(text, sizeof text, "%03d", number);
        found = patterns
                    .emplace(number, std::regex(std::string("([^]*)Runtime error ") + text +
                                                " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))
                    .first;
    }
    return found->second;
}

// The text before a runtime-error line, or "(no runtime error)".
std::string BeforeRuntimeError(const std::string& out, int number) {
    std::smatch match;
    if (std::regex_match(out, match, RuntimeErrorTail(number))) {
        return match[1];
    }
    return "(no runtime error " + std::to_string(number) + ") " + out;
}

class KesmuxTest : public ::testing::Test {
  protected:
    std::string File(const std::string& name) const { return directory_.File(name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

    void WriteFrames(const std::string& base, int first, int last) {
        for (int frame = first; frame <= last; ++frame) {
            WriteFile(File(base + std::to_string(frame) + ".dmp"), FrameBytes(frame));
        }
    }

    RunResult Run(const std::string& answers, std::map<std::string, std::string> environment = {}) {
        testing_support::RunOptions options;
        options.input = answers;
        options.directory = directory_.path();
        options.environment = std::move(environment);
        return testing_support::RunProgram(testing_support::KesmuxBinary(), options);
    }

    // The movie kesmux should write for frames first..last of base "clip" at 735 samples a frame.
    std::string ExpectedMovie(int first, int last, const std::string& audio, int rate = 22050,
                              int chunk = 735) {
        std::string movie = HeaderBytes(rate, chunk);
        for (int frame = first; frame <= last; ++frame) {
            movie += FrameBytes(frame);
            const size_t at = static_cast<size_t>(frame - first) * chunk;
            std::string piece = at < audio.size() ? audio.substr(at, chunk) : "";
            piece.resize(chunk, static_cast<char>(0x7F));
            movie += piece;
        }
        return movie;
    }

    testing_support::TempDirectory directory_;
};

TEST_F(KesmuxTest, SmallRunTranscriptAndMovieByteForByte) {
    WriteFrames("clip", 0, 2);
    // Bytes past the first 2000 of a dump are never used.
    WriteFile(File("clip1.dmp"), FrameBytes(1) + std::string(2000, 'x'));
    const std::string audio = AudioBytes(3 * 735 + 500);
    WriteFile(File("clip.raw"), audio);

    const RunResult result = Run(Answers("clip", "clip.raw", 0, 2, 22050, "30"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kPrompts + "This gives us a chunk size of 735.\r\n" +
                              Selections(22050, 735, "30.00", "clip", 0, 2, "clip.raw") + kGoAhead +
                              "\r0\r3 A/V chunks written to clip.ksq\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(File("clip.ksq")), ExpectedMovie(0, 2, audio));
}

TEST_F(KesmuxTest, ChunkSizeReconciliationWorkedExamples) {
    const struct {
        int rate;
        const char* frame_rate;
        const char* explanation; // the lines before "This gives us ..."
        int chunk;
        int adjusted_rate;
        const char* shown_rate;
    } cases[] = {
        {22050, "30", "", 735, 22050, "30.00"},
        {22050, "25", "", 882, 22050, "25.00"},
        {22050, "23.976",
         "A samplerate of 22050 divided by a framerate of 23.98\r\n"
         "would result in an audio chunk size of 919.67\r\n"
         "so the samplerate needs to be adjusted.  Adjusting to 22058.\r\n",
         920, 22058, "23.98"},
        {44100, "29.97",
         "A samplerate of 44100 divided by a framerate of 29.97\r\n"
         "would result in an audio chunk size of 1471.47\r\n"
         "so the samplerate needs to be adjusted.  Adjusting to 44086.\r\n",
         1471, 44086, "29.97"},
        // A tie goes to the even neighbour: 1102.5 gives 1102.
        {22050, "20",
         "A samplerate of 22050 divided by a framerate of 20.00\r\n"
         "would result in an audio chunk size of 1102.50\r\n"
         "so the samplerate needs to be adjusted.  Adjusting to 22040.\r\n",
         1102, 22040, "20.00"},
        {22050, "2.5E1", "", 882, 22050, "25.00"},
    };
    for (const auto& c : cases) {
        const RunResult result = Run(Answers("clip", "clip.raw", 0, 9, c.rate, c.frame_rate, "q"));
        EXPECT_EQ(result.exit_code, 1) << c.frame_rate;
        EXPECT_EQ(result.out,
                  kPrompts + c.explanation + "This gives us a chunk size of " +
                      std::to_string(c.chunk) + ".\r\n" +
                      Selections(c.adjusted_rate, c.chunk, c.shown_rate, "clip", 0, 9, "clip.raw") +
                      kGoAhead + "Fatal #1: user abort\r\n")
            << c.frame_rate;
    }
}

TEST_F(KesmuxTest, NumberPromptAnswers) {
    const struct {
        const char* input; // the answers from the start frame on, up to the frame rate
        int start;
        int end;
        int rate;
        int frame_rate;
    } cases[] = {
        // Blank lines and blanks are passed over without a new prompt.
        {"\n\n   \n\t5\n40\n22050\n30\n", 5, 40, 22050, 30},
        // The rest of a line after its token is discarded: 30 is not the end frame.
        {"25 30\n40\n22050\n30\n", 25, 40, 22050, 30},
        // Low 16 bits: -1 is 65535 and 70000 is 4464.
        {"-1\n$10\n70000\n24\n", 65535, 16, 4464, 24},
        {"+7\n$fFfF\n22050 Hz\n30 fps\n", 7, 65535, 22050, 30},
        // At most 32 characters of a token are taken: the 33rd digit (5) is lost.
        {"000000000000000000000000000000005\n2\n22050\n30\n", 0, 2, 22050, 30},
        // A lone CR ends a line too.
        {"3\r4\r22050\r30\r", 3, 4, 22050, 30},
    };
    for (const auto& c : cases) {
        const RunResult result = Run(std::string("clip\nclip.raw\n") + c.input + "quit\n");
        const int chunk = c.rate / c.frame_rate;
        EXPECT_EQ(result.exit_code, 1) << c.input;
        EXPECT_EQ(result.out, kPrompts + "This gives us a chunk size of " + std::to_string(chunk) +
                                  ".\r\n" +
                                  Selections(c.rate, chunk, std::to_string(c.frame_rate) + ".00",
                                             "clip", c.start, c.end, "clip.raw") +
                                  kGoAhead + "Fatal #1: user abort\r\n")
            << c.input;
    }
}

TEST_F(KesmuxTest, NumbersThatAreNotNumbersStopWithRuntimeError106) {
    const struct {
        const char* input;
        const char* asked; // the prompts shown before the stop
    } cases[] = {
        {"abc\n", "Staring frame number? "},
        {"1\n2x\n", "Staring frame number? Ending frame number? "},
        {"1\n2\n2147483648\n", "Staring frame number? Ending frame number? "
                               "Audio playback sample rate? "},
        {"1\n2\n22050\n23,976\n", "Staring frame number? Ending frame number? "
                                  "Audio playback sample rate? Framerate of the source movie? "
                                  "(fractions like 23.976 are ok) "},
        {"1\n2\n22050\n$1E\n", "Staring frame number? Ending frame number? "
                               "Audio playback sample rate? Framerate of the source movie? "
                               "(fractions like 23.976 are ok) "},
    };
    for (const auto& c : cases) {
        const RunResult result = Run(std::string("clip\nclip.raw\n") + c.input + "\n");
        EXPECT_EQ(result.exit_code, 106) << c.input;
        EXPECT_EQ(BeforeRuntimeError(result.out, 106),
                  std::string("Base filename of frames? 8-bit PCM audio filename? ") + c.asked)
            << c.input;
    }
    EXPECT_FALSE(Exists("clip.ksq"));
}

TEST_F(KesmuxTest, ArithmeticStops) {
    const struct {
        const char* input;
        int error;
    } cases[] = {
        // The end of input answers every number with 0: a frame rate of 0 divides by zero.
        {"clip\nclip.raw\n", 200},
        {"clip\nclip.raw\n0\n1\n22050\n0\n\n", 200},
        // A Ctrl-Z ends the input: what follows it is never read.
        {"clip\nclip.raw\n\x1A"
         "5\n6\n22050\n30\n\n",
         200},
        {"clip\nclip.raw\n0\n1\n65535\n1E-300\n\n", 207},
        {"clip\nclip.raw\n0\n1\n65535\n1E-305\n\n", 205},
    };
    for (const auto& c : cases) {
        const RunResult result = Run(c.input);
        EXPECT_EQ(result.exit_code, c.error) << c.input;
        EXPECT_TRUE(std::regex_match(result.out, RuntimeErrorTail(c.error))) << result.out;
    }
}

TEST_F(KesmuxTest, UnusableChunkSizeIsRefusedBeforeTheGoAhead) {
    const struct {
        int rate;
        const char* frame_rate;
        const char* message;
    } cases[] = {
        // A quotient below one half rounds to a chunk size of 0, and the rate with it.
        {100, "300", "Fatal #4: chunk size 0 is unusable: it must be 1 to 65520\r\n"},
        {65535, "1", "Fatal #4: chunk size 65535 is unusable: it must be 1 to 65520\r\n"},
        // 131070 would wrap to 65534 in 16 bits.
        {65535, "0.5", "Fatal #4: chunk size 131070 is unusable: it must be 1 to 65520\r\n"},
        {22050, "-30", "Fatal #4: chunk size -735 is unusable: it must be 1 to 65520\r\n"},
        // 3276.75 rounds to 3277, and 3277 x 20 = 65540 does not fit the 16-bit rate.
        {65535, "20", "Fatal #4: sample rate 65540 is unusable: it must be 1 to 65535\r\n"},
    };
    WriteFile(File("clip.raw"), AudioBytes(100));
    WriteFrames("clip", 0, 0);
    for (const auto& c : cases) {
        const RunResult result = Run(Answers("clip", "clip.raw", 0, 0, c.rate, c.frame_rate));
        EXPECT_EQ(result.exit_code, 4) << c.frame_rate;
        ASSERT_GE(result.out.size(), std::string(c.message).size());
        // Selections are shown, then the refusal instead of the go-ahead prompt.
        EXPECT_EQ(result.out.substr(result.out.size() - std::string(c.message).size()), c.message);
        EXPECT_NE(result.out.find("audiofname: clip.raw\r\nFatal #4"), std::string::npos)
            << result.out;
        EXPECT_FALSE(Exists("clip.ksq"));
    }
}

TEST_F(KesmuxTest, ChunkTooShortForSoundIsWarnedOfBeforeTheGoAhead) {
    const struct {
        int rate;
        const char* frame_rate;
        const char* warning; // empty: none
    } cases[] = {
        // 3 bytes (the rate adjusted to 90): the card plays at least about 3906 Hz, so under
        // 1 ms a chunk.
        {100, "30",
         "Warning: a chunk of 3 bytes at 90 Hz is under 2 ms of sound; kesplay plays "
         "this movie only in quiet mode (/q).\r\n"},
        {22050, "1000",
         "Warning: a chunk of 22 bytes at 22000 Hz is under 2 ms of sound; kesplay "
         "plays this movie only in quiet mode (/q).\r\n"},
        {22050, "490", ""},
    };
    WriteFile(File("clip.raw"), AudioBytes(100));
    WriteFrames("clip", 0, 0);
    for (const auto& c : cases) {
        const RunResult result = Run(Answers("clip", "clip.raw", 0, 0, c.rate, c.frame_rate));
        EXPECT_EQ(result.exit_code, 0) << c.frame_rate;
        if (*c.warning == '\0') {
            EXPECT_EQ(result.out.find("Warning"), std::string::npos) << result.out;
            continue;
        }
        // After the selections, before the go-ahead prompt.
        EXPECT_NE(result.out.find(std::string("audiofname: clip.raw\r\n") + c.warning +
                                  "Hit enter to begin"),
                  std::string::npos)
            << result.out;
    }
}

TEST_F(KesmuxTest, OnlyAnEmptyGoAheadStarts) {
    // An existing movie of the same name is not touched by an abort.
    WriteFile(File("clip.ksq"), "old movie");
    WriteFile(File("clip.raw"), AudioBytes(735));
    WriteFrames("clip", 0, 0);
    for (const char* answer : {" ", "no", "quit", "QUIT", "y"}) {
        const RunResult result = Run(Answers("clip", "clip.raw", 0, 0, 22050, "30", answer));
        EXPECT_EQ(result.exit_code, 1) << '"' << answer << '"';
        const std::string tail = kGoAhead + "Fatal #1: user abort\r\n";
        ASSERT_GE(result.out.size(), tail.size());
        EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
        EXPECT_EQ(ReadFile(File("clip.ksq")), "old movie");
    }
}

TEST_F(KesmuxTest, TextAnswersAreKeptAsTyped) {
    // Trailing spaces stay part of the base name and so of the output name.
    WriteFile(File("clip  0.dmp"), FrameBytes(0));
    WriteFile(File("a b.raw"), AudioBytes(735));
    RunResult result = Run(Answers("clip  ", "a b.raw", 0, 0, 22050, "30"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kPrompts + "This gives us a chunk size of 735.\r\n" +
                              Selections(22050, 735, "30.00", "clip  ", 0, 0, "a b.raw") +
                              kGoAhead + "\r0\r1 A/V chunks written to clip  .ksq\r\n");
    EXPECT_TRUE(Exists("clip  .ksq"));

    // A name of 300 characters keeps 255; the rest of its line is not the next answer.
    const std::string long_name(300, 'n');
    result = Run(long_name + "\nclip.raw\n0\n0\n22050\n30\nq\n");
    EXPECT_NE(result.out.find("  basename: " + long_name.substr(0, 255) + "\r\nstartframe"),
              std::string::npos);
    EXPECT_NE(result.out.find("audiofname: clip.raw\r\n"), std::string::npos);
}

TEST_F(KesmuxTest, FrameRanges) {
    WriteFile(File("clip.raw"), AudioBytes(50 * 735));
    // With StartFrame above EndFrame no frame file is read: there is none.
    RunResult result = Run(Answers("clip", "clip.raw", 9, 8, 22050, "30"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.substr(result.out.find(kGoAhead)),
              kGoAhead + "\r0 A/V chunks written to clip.ksq\r\n");
    EXPECT_EQ(ReadFile(File("clip.ksq")), HeaderBytes(22050, 735));

    WriteFrames("clip", 5, 40);
    result = Run(Answers("clip", "clip.raw", 5, 40, 22050, "30"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.substr(result.out.find(kGoAhead)),
              kGoAhead + "\r16\r32\r36 A/V chunks written to clip.ksq\r\n");
    const std::string movie = ReadFile(File("clip.ksq"));
    EXPECT_EQ(movie.size(), 12u + 36u * (2000u + 735u));
    EXPECT_EQ(movie, ExpectedMovie(5, 40, AudioBytes(50 * 735)));

    // The count stops at 65535 without wrapping round to frame 0.
    WriteFrames("clip", 65534, 65535);
    WriteFrames("clip", 0, 0);
    result = Run(Answers("clip", "clip.raw", 65534, 65535, 22050, "30"));
    EXPECT_EQ(result.out.substr(result.out.find(kGoAhead)),
              kGoAhead + "\r2 A/V chunks written to clip.ksq\r\n");
    EXPECT_EQ(ReadFile(File("clip.ksq")).size(), 12u + 2u * (2000u + 735u));

    result = Run(Answers("clip", "clip.raw", 7, 7, 22050, "30"));
    EXPECT_EQ(result.out.substr(result.out.find(kGoAhead)),
              kGoAhead + "\r1 A/V chunks written to clip.ksq\r\n");
    EXPECT_EQ(ReadFile(File("clip.ksq")), ExpectedMovie(7, 7, AudioBytes(50 * 735)));
}

TEST_F(KesmuxTest, AudioThatRunsOut) {
    const struct {
        int last_frame; // the range is 0 to last_frame
        size_t audio_bytes;
        int frames_written; // frame files 0 .. frames_written - 1 exist, no more
        const char* messages;
    } cases[] = {
        // In the last frame: every chunk is there and that is fine.
        {3, 3 * 735 + 100, 4,
         "\r0Ran out of audio data;\r\nwe're on the last frame, so this is ok.\r\n"},
        // In frame 17 of 0..99: chunks 0 to 17, and a complaint.
        {99, 17 * 735 + 50, 18,
         "\r0\r16Ran out of audio data;\r\nwe're on frame 17 so something is wrong.\r\n"},
        // Exactly at a chunk boundary: the next chunk is all silence and the last one.
        {5, 3 * 735, 4, "\r0Ran out of audio data;\r\nwe're on frame 3 so something is wrong.\r\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(directory_.path());
        std::filesystem::create_directory(directory_.path());
        WriteFrames("clip", 0, c.frames_written - 1);
        const std::string audio = AudioBytes(c.audio_bytes);
        WriteFile(File("clip.raw"), audio);
        const RunResult result = Run(Answers("clip", "clip.raw", 0, c.last_frame, 22050, "30"));
        EXPECT_EQ(result.exit_code, 0) << c.last_frame;
        EXPECT_EQ(result.out.substr(result.out.find(kGoAhead)),
                  kGoAhead + c.messages + "\r" + std::to_string(c.frames_written) +
                      " A/V chunks written to clip.ksq\r\n");
        EXPECT_EQ(ReadFile(File("clip.ksq")), ExpectedMovie(0, c.frames_written - 1, audio));
    }
}

TEST_F(KesmuxTest, InputFileFailuresAreRuntimeErrors) {
    WriteFile(File("clip.raw"), AudioBytes(10 * 735));
    WriteFrames("clip", 0, 3);

    // Missing audio, and audio in a directory that does not exist: no movie file is made.
    RunResult result = Run(Answers("clip", "none.raw", 0, 3, 22050, "30"));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(BeforeRuntimeError(result.out, 2).substr(result.out.find(kGoAhead)), kGoAhead);
    EXPECT_FALSE(Exists("clip.ksq"));
    result = Run(Answers("clip", "nodir/clip.raw", 0, 3, 22050, "30"));
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_FALSE(Exists("clip.ksq"));

    // A dump that is missing, or one byte short, stops the loop where it is.
    result = Run(Answers("clip", "clip.raw", 0, 4, 22050, "30"));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(BeforeRuntimeError(result.out, 2).substr(result.out.find(kGoAhead)),
              kGoAhead + "\r0");
    WriteFile(File("clip2.dmp"), FrameBytes(2, 1999));
    result = Run(Answers("clip", "clip.raw", 0, 3, 22050, "30"));
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(BeforeRuntimeError(result.out, 100).substr(result.out.find(kGoAhead)),
              kGoAhead + "\r0");
    // Nothing was written out: the stop comes before the first full load of the buffer.
    EXPECT_EQ(ReadFile(File("clip.ksq")), "");
    WriteFrames("clip", 2, 2);

    // Inputs are opened for writing too, so read-only ones are refused (also for root: the
    // read-only attribute comes from the write permission bits).
    ASSERT_EQ(chmod(File("clip.raw").c_str(), 0444), 0);
    result = Run(Answers("clip", "clip.raw", 0, 3, 22050, "30"));
    EXPECT_EQ(result.exit_code, 5);
    ASSERT_EQ(chmod(File("clip.raw").c_str(), 0644), 0);
    ASSERT_EQ(chmod(File("clip1.dmp").c_str(), 0444), 0);
    result = Run(Answers("clip", "clip.raw", 0, 3, 22050, "30"));
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(BeforeRuntimeError(result.out, 5).substr(result.out.find(kGoAhead)),
              kGoAhead + "\r0");
}

TEST_F(KesmuxTest, ExistingMovieFileIsEmptiedFirst) {
    WriteFile(File("clip.ksq"), std::string(100000, 'j'));
    WriteFrames("clip", 0, 1);
    const std::string audio = AudioBytes(2 * 735);
    WriteFile(File("clip.raw"), audio);
    const RunResult result = Run(Answers("clip", "clip.raw", 0, 1, 22050, "30"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(ReadFile(File("clip.ksq")), ExpectedMovie(0, 1, audio));
}

TEST_F(KesmuxTest, MovieFileFailuresAreNotReportedAsSuccess) {
    WriteFrames("clip", 0, 59);
    WriteFile(File("clip.raw"), AudioBytes(60 * 735));

    // A full disk: the error takes the place of the summary, at the start of the line.
    ASSERT_EQ(symlink("/dev/full", File("clip.ksq").c_str()), 0);
    RunResult result = Run(Answers("clip", "clip.raw", 0, 59, 22050, "30"));
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(BeforeRuntimeError(result.out, 101).substr(result.out.find(kGoAhead)),
              kGoAhead + "\r0\r16\r");
    std::filesystem::remove(File("clip.ksq"));

    // A movie file that cannot be created reports why, before any frame is read.
    ASSERT_EQ(mkdir(File("sub").c_str(), 0755), 0);
    WriteFile(File("sub/clip.ksq"), "read-only movie");
    ASSERT_EQ(chmod(File("sub/clip.ksq").c_str(), 0444), 0);
    WriteFrames("sub/clip", 0, 1);
    result = Run(Answers("sub/clip", "clip.raw", 0, 1, 22050, "30"));
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_EQ(BeforeRuntimeError(result.out, 5).substr(result.out.find(kGoAhead)), kGoAhead + "\r");
    EXPECT_EQ(ReadFile(File("sub/clip.ksq")), "read-only movie");
    result = Run(Answers("nodir/clip", "clip.raw", 0, 1, 22050, "30"));
    EXPECT_EQ(result.exit_code, 3);
}

TEST_F(KesmuxTest, MovieFileThatIsTheAudioIsRefusedBeforeItIsEmptied) {
    WriteFrames("clip", 0, 1);
    const std::string audio = AudioBytes(2 * 735);
    WriteFile(File("clip.ksq"), audio);
    ASSERT_EQ(link(File("clip.ksq").c_str(), File("other.raw").c_str()), 0);
    // By the same name, and by a second name for the same file.
    for (const char* audio_name : {"clip.ksq", "other.raw"}) {
        SCOPED_TRACE(audio_name);
        RunResult result = Run(Answers("clip", audio_name, 0, 1, 22050, "30"));
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_EQ(BeforeRuntimeError(result.out, 5).substr(result.out.find(kGoAhead)),
                  kGoAhead + "\r");
        EXPECT_EQ(ReadFile(File("clip.ksq")), audio);
    }
}

TEST_F(KesmuxTest, MemoryForTheBuffers) {
    WriteFrames("clip", 0, 0);
    WriteFile(File("clip.raw"), AudioBytes(735));
    // No room for the work buffer: the stop comes before the first question.
    RunResult result =
        Run(Answers("clip", "clip.raw", 0, 0, 22050, "30"), {{"KESPC_MEMORY", "64"}});
    EXPECT_EQ(result.exit_code, 203);
    EXPECT_EQ(BeforeRuntimeError(result.out, 203), "");
    // Room for the work buffer but not the output buffer: the stop comes before the movie file
    // is created.
    result = Run(Answers("clip", "clip.raw", 0, 0, 22050, "30"), {{"KESPC_MEMORY", "128"}});
    EXPECT_EQ(result.exit_code, 203);
    EXPECT_EQ(BeforeRuntimeError(result.out, 203).substr(result.out.find(kGoAhead)), kGoAhead);
    EXPECT_FALSE(Exists("clip.ksq"));
}

TEST_F(KesmuxTest, RoundTripThroughTheMovieFormat) {
    constexpr int kFrames = 30;
    WriteFrames("clip", 0, kFrames - 1);
    const std::string audio = AudioBytes(kFrames * 920);
    WriteFile(File("clip.raw"), audio);
    const RunResult result = Run(Answers("clip", "clip.raw", 0, kFrames - 1, 22050, "23.976"));
    ASSERT_EQ(result.exit_code, 0) << result.out;

    const std::string file = ReadFile(File("clip.ksq"));
    ASSERT_GE(file.size(), movie::kHeaderSize);
    movie::HeaderBytes bytes;
    std::copy_n(file.begin(), bytes.size(), bytes.begin());
    const movie::MovieHeader header = movie::DecodeHeader(bytes);
    EXPECT_TRUE(movie::SignatureAccepted(header));
    EXPECT_EQ(header.SampleRate, 22058);
    EXPECT_EQ(header.ChunkSize, 920);
    EXPECT_EQ(header.Flags, 0);
    ASSERT_EQ(movie::ChunkCount(static_cast<uint32_t>(file.size()), header.ChunkSize, header.Flags),
              static_cast<uint32_t>(kFrames));
    for (int frame = 0; frame < kFrames; ++frame) {
        const uint32_t at = movie::ChunkOffset(frame, header.ChunkSize, header.Flags);
        EXPECT_EQ(file.substr(at, movie::kFrameSize), FrameBytes(frame)) << frame;
        EXPECT_EQ(file.substr(at + movie::kFrameSize, header.ChunkSize),
                  audio.substr(frame * 920u, 920))
            << frame;
    }
}

// kesmux on pipes that stay open, as in a terminal session: it waits at each prompt for the
// next line.
class InteractiveKesmux {
  public:
    explicit InteractiveKesmux(const std::string& directory) {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) {
            return;
        }
        const std::string binary = testing_support::KesmuxBinary();
        child_ = fork();
        if (child_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            dup2(output[1], 2);
            for (const int fd : {input[0], input[1], output[0], output[1]}) {
                close(fd);
            }
            if (chdir(directory.c_str()) != 0) {
                _exit(126);
            }
            setenv("KESPC_CLOCK", "sim", 1);
            setenv("KESPC_DISPLAY", "none", 1);
            execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }

    ~InteractiveKesmux() {
        if (child_ > 0 && !finished_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(input_);
        close(output_);
    }

    bool started() const { return child_ > 0; }
    const std::string& seen() const { return seen_; }

    void Send(const std::string& text) {
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads output until it ends with `text`; false when that does not happen in time.
    bool WaitForTail(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!EndsWith(text) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 50) > 0 && !ReadSome()) {
                break;
            }
        }
        return EndsWith(text);
    }

    // Sends SIGINT and waits for the end: the exit code, or -1 when it did not end by itself.
    int Interrupt() {
        // A moment to settle in its read of standard input.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(child_, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(child_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0) {
                ReadSome();
            }
        }
        finished_ = true;
        while (ReadSome()) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    bool EndsWith(const std::string& text) const {
        return seen_.size() >= text.size() &&
               seen_.compare(seen_.size() - text.size(), text.size(), text) == 0;
    }

    bool ReadSome() {
        char buffer[4096];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        seen_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool finished_ = false;
    std::string seen_;
};

TEST_F(KesmuxTest, EachAnswerIsTakenAsItsLineArrives) {
    InteractiveKesmux kesmux(directory_.path());
    ASSERT_TRUE(kesmux.started());
    ASSERT_TRUE(kesmux.WaitForTail("Base filename of frames? "));
    // A host line end, as a terminal or a text file gives it.
    kesmux.Send("clip\n");
    EXPECT_TRUE(kesmux.WaitForTail("8-bit PCM audio filename? ")) << kesmux.seen();
    kesmux.Send("clip.raw\r\n");
    EXPECT_TRUE(kesmux.WaitForTail("Staring frame number? ")) << kesmux.seen();
    // Blank lines pass without a new prompt.
    kesmux.Send("\n\n7\n");
    EXPECT_TRUE(kesmux.WaitForTail("Ending frame number? ")) << kesmux.seen();
}

TEST_F(KesmuxTest, CtrlBreakAtAPromptEndsWithExitCode255AndNoMessage) {
    InteractiveKesmux kesmux(directory_.path());
    ASSERT_TRUE(kesmux.started());
    kesmux.Send("clip\r\nclip.raw\r\n");
    const std::string asked =
        "Base filename of frames? 8-bit PCM audio filename? Staring frame number? ";
    ASSERT_TRUE(kesmux.WaitForTail(asked)) << kesmux.seen();
    EXPECT_EQ(kesmux.Interrupt(), 255);
    EXPECT_EQ(kesmux.seen(), asked);
    EXPECT_FALSE(Exists("clip.ksq"));
}

// kesmux is built without a window or sound device: asking for one stops it before it starts,
// with one line that says so, and nothing is written.
TEST_F(KesmuxTest, WindowOrSoundDeviceIsRefusedBeforeItStarts) {
    const struct {
        const char* variable;
        const char* value;
        const char* message;
    } cases[] = {
        {"KESPC_DISPLAY", "window",
         "kesmux: KESPC_DISPLAY=window: this program has no window; "
         "use term or none\n"},
        {"KESPC_AUDIO", "device", "kesmux: KESPC_AUDIO=device: this program has no sound device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        std::map<std::string, std::string> environment{{"KESPC_CLOCK", "real"},
                                                       {c.variable, c.value}};
        const RunResult result = Run("", environment);
        EXPECT_EQ(result.exit_code, 125);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
