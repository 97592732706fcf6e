// kesplay's start-up as a user sees it: the usage text, the fatal errors and their exit codes,
// and the reports of the movie header.
#include "player_fixture.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::KesplayBinary;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using testing_support::WriteFile;

// The movie header, with another signature where a case needs one.
std::string Header(uint16_t sample_rate, uint16_t chunk_size, uint8_t flags = 0,
                   const char* signature = "KSQF") {
    return signature + player_testing::MovieHeaderBytes(sample_rate, chunk_size, flags).substr(4);
}

RunResult Play(const TempDirectory& dir, std::vector<std::string> arguments) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.directory = dir.path();
    // Past the start-up checks the player asks about the display and waits at the calibration
    // screen; these keys answer both.
    options.environment["KESPC_KEYS"] = "n Enter";
    options.environment["KESPC_CARD"] = "none";
    return RunProgram(KesplayBinary(), options);
}

const char kUsage[] = "Usage:  kesplay <switches> [filename] <switches>\r\n"
                      "  <filename> is the video to play\r\n"
                      "  /? or /h   This help\r\n"
                      "  /q         Quiet -- do not attempt to use a sound card\r\n"
                      "  /xN        I/O Multiplication factor (default 4, range 1-4)\r\n"
                      "  /m         Force ugly output on monochrome screen\r\n";

TEST(KesplayStartup, UsageTextForNoParametersHelpAndQuestionMark) {
    TempDirectory dir;
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"/h"}, {"-?"}, {"movie", "/H"}}) {
        RunResult result = Play(dir, args);
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_EQ(result.out, kUsage);
    }
}

TEST(KesplayStartup, FatalErrorsWithTheirExitCodes) {
    TempDirectory dir;
    WriteFile(dir.File("short.ksq"), "KSQF\x22\x56");
    WriteFile(dir.File("wrong.ksq"), Header(22050, 735, 0, "XSQF"));
    WriteFile(dir.File("kind.ksq"), Header(22050, 735, 0, "KXYZ"));
    WriteFile(dir.File("nochunk.ksq"), Header(22050, 0));
    WriteFile(dir.File("huge.ksq"), Header(22050, 64000));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"/q"},
         1,
         "User requested silence; no sound card initialization will take place.\r\n"
         "Fatal #1: Filename \"kestova.dat\" not found\r\n"},
        {{"missing.ksq"}, 1, "Fatal #1: Filename \"missing.ksq\" not found\r\n"},
        {{"short.ksq"}, 127, "Fatal #127: Header signature doesn't indicate KSQF file.\r\n"},
        {{"wrong.ksq"}, 127, "Fatal #127: Header signature doesn't indicate KSQF file.\r\n"},
        {{"nochunk.ksq"},
         127,
         "Fatal #127: Header gives no audio per frame; not a playable KSQF file.\r\n"},
        {{"huge.ksq"},
         127,
         "Fatal #127: Header's audio chunk is too large for a 64 KiB segment.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        RunResult result = Play(dir, c.args);
        EXPECT_EQ(result.exit_code, c.code);
        EXPECT_EQ(result.out, c.out);
    }
    // Only the first signature letter is looked at.
    RunResult kind = Play(dir, {"/q", "kind.ksq"});
    EXPECT_NE(kind.out.find("Video appears to be 30.00fps"), std::string::npos) << kind.out;
}

// One limit for the movie's name, the same for finding and for opening it: a name that reaches
// DOS longer than it takes is refused as it stands, never cut to one that may name another file.
TEST(KesplayStartup, MovieNameLongerThanDosTakesIsRefusedAsItStands) {
    TempDirectory dir;
    const std::string prefix = std::string(75, 'm') + ".ksq";
    ASSERT_EQ(prefix.size(), 79u);
    // A file named by the long name's first 79 characters is there; the long name is not, so
    // it reaches the player as typed.
    WriteFile(dir.File(prefix), player_testing::MovieBytes(4));
    RunResult refused = Play(dir, {"/q", prefix + "2"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out,
              "User requested silence; no sound card initialization will take place.\r\n"
              "Fatal #1: Filename is longer than 79 characters\r\n");
    // Existing files of any length reach it by a short name and play.
    WriteFile(dir.File(prefix + "2"), player_testing::MovieBytes(4));
    for (const std::string& name : {prefix, prefix + "2"}) {
        RunResult played = Play(dir, {"/q", name});
        EXPECT_EQ(played.exit_code, 0) << played.out;
    }
}

TEST(KesplayStartup, FrameRateReportAndAlignment) {
    TempDirectory dir;
    struct Case {
        uint16_t rate, chunk;
        uint8_t flags;
        std::string lines;
    } cases[] = {
        {22050, 735, 0, "Video appears to be 30.00fps with an audio sample rate of 22050.\r\n"},
        {22050, 980, 0, "Video appears to be 22.50fps with an audio sample rate of 22050.\r\n"},
        {22050, 245, 0, "Video appears to be 90.00fps with an audio sample rate of 22050.\r\n"},
        {22050, 70, 0, "Video appears to be 315.00fps with an audio sample rate of 22050.\r\n"},
        {8000, 4000, 0, "Video appears to be 2.00fps with an audio sample rate of 8000.\r\n"},
        {22058, 920, 1,
         "This file's AV chunk data is aligned to 512-byte boundaries.\r\n"
         "Video appears to be 23.98fps with an audio sample rate of 22058.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteFile(dir.File("m.ksq"), Header(c.rate, c.chunk, c.flags));
        RunResult result = Play(dir, {"/q", "m.ksq"});
        std::string quiet =
            "User requested silence; no sound card initialization will take place.\r\n";
        ASSERT_TRUE(result.out.starts_with(quiet + c.lines)) << result.out;
    }
}

} // namespace
