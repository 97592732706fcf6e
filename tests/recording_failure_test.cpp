// Recordings and the trace are never cut silently: a write that fails ends the run with exit
// code 125 and one line naming the file and the reason, and every ending by a signal finishes
// the files whole.
#include "player_fixture.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDirectory;

// How often `needle` occurs in `text`.
size_t Count(const std::string& text, const std::string& needle) {
    // The search resumes one character after each hit, so overlapping occurrences count too: "aa"
    // occurs twice in "aaa". `needle` must not be empty, since an empty one matches at each
    // position.
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Writes a movie of `frames` frames into `dir` and returns the options that play it from there.
// The tests below change or add to these before the run. The options hold the directory's path and
// not the directory itself, so `dir` must outlive the run.
RunOptions MovieRun(const TempDirectory& dir, int frames) {
    testing_support::WriteFile(dir.File("movie.dat"), player_testing::MovieBytes(frames));
    RunOptions options;
    // A name relative to the run's directory: a DOS command line reads a leading / as a switch.
    options.arguments = {"movie.dat"};
    options.directory = dir.path();
    options.environment = {{"KESPC_KEYS", "n Enter"}};
    return options;
}

// Mounts a 64 KiB tmpfs on `directory` in a mount namespace of its own and runs kesplay there.
// False when this machine does not allow that.
bool TinyDiskAvailable(const std::string& directory) {
    // The mount belongs to the namespace of the probing shell and goes away with it, so
    // `directory` is an ordinary empty directory again afterwards. The path stands unquoted inside
    // a single-quoted script: it may hold neither blanks nor quotes.
    std::string probe =
        "unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs " + directory + "' >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// The shell mounts the disk and then becomes kesplay through `exec`, so the exit code and the
// standard error that RunProgram returns are the player's own. `options` is a copy: its arguments
// are folded into the shell command, joined by blanks without quoting, while its environment,
// directory and input pass through unchanged.
RunResult RunOnTinyDisk(const std::string& mount_point, RunOptions options) {
    std::string command = "mount -t tmpfs -o size=64k tmpfs " + mount_point + " && exec " +
                          testing_support::KesplayBinary();
    for (const std::string& argument : options.arguments)
        command += " " + argument;
    // `-r` makes the caller root inside a new user namespace, without which the mount would be
    // refused; `-m` keeps the mount out of the rest of the system.
    options.arguments = {"-rm", "sh", "-c", command};
    return testing_support::RunProgram("/usr/bin/unshare", options);
}

TEST(RecordingFailure, FullDeviceEndsTheRunWithOneLineAnd125) {
    TempDirectory dir;
    RunOptions options = MovieRun(dir, 120);
    // Linux answers each write to /dev/full with "no space left" (ENOSPC), so the failure needs no
    // disk to be filled. Standard error is compared whole: a second line about the same failure
    // would fail the test.
    options.environment["KESPC_TRACE"] = "/dev/full";
    RunResult result = testing_support::RunProgram(testing_support::KesplayBinary(), options);
    EXPECT_EQ(result.exit_code, 125);
    EXPECT_EQ(result.err, "virtual PC: KESPC_TRACE: cannot write /dev/full: No space left on "
                          "device\n");
}

TEST(RecordingFailure, StandardOutputOnAFullDeviceEndsWith125) {
    TempDirectory dir;
    RunOptions options = MovieRun(dir, 30);
    // These arguments go to /bin/sh and replace the movie name set by MovieRun, which is repeated
    // inside the command. The redirection is the shell's, so the player finds its standard output
    // already on the full device.
    options.arguments = {"-c",
                         "exec " + testing_support::KesplayBinary() + " movie.dat >/dev/full"};
    RunResult result = testing_support::RunProgram("/bin/sh", options);
    EXPECT_EQ(result.exit_code, 125);
    EXPECT_EQ(result.err, "virtual PC: cannot write standard output: No space left on device\n");
}

// A file-size limit fails the writes as a full disk does, and is said as one.
TEST(RecordingFailure, FileSizeLimitEndsTheRunWithOneLineAnd125) {
    TempDirectory dir;
    RunOptions options = MovieRun(dir, 300);
    options.environment["KESPC_RECORD"] = dir.path();
    options.arguments = {"-c", "ulimit -f 64 && exec \"$0\" movie.dat",
                         testing_support::KesplayBinary()};
    RunResult result = testing_support::RunProgram("/bin/sh", options);
    EXPECT_EQ(result.exit_code, 125) << result.err;
    EXPECT_EQ(result.err, "virtual PC: KESPC_RECORD: cannot write " + dir.File("screen.bin") +
                              ": File too large\n");
}

TEST(RecordingFailure, TinyDiskEndsTheRunWithOneLinePerFileAnd125) {
    TempDirectory dir;
    std::string disk = dir.File("disk");
    std::filesystem::create_directory(disk);
    if (!TinyDiskAvailable(disk))
        GTEST_SKIP() << "no mount namespace with tmpfs here (unshare -rm refused)";
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> failed_files;
    };
    // KESPC_RECORD names a directory and KESPC_TRACE a file, so the recording case expects the
    // complaint about the screen.bin inside the directory it was given.
    const Case cases[] = {
        {"recording", {{"KESPC_RECORD", disk}}, {disk + "/screen.bin"}},
        {"trace", {{"KESPC_TRACE", disk + "/trace.txt"}}, {disk + "/trace.txt"}},
    };
    // Both cases use the same mount point. Each run mounts a new tmpfs in its own namespace, so
    // the second one starts with an empty disk and not with what the first left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = MovieRun(dir, 300);
        for (const auto& [name, value] : c.environment)
            options.environment[name] = value;
        RunResult result = RunOnTinyDisk(disk, options);
        EXPECT_EQ(result.exit_code, 125) << result.err;
        for (const std::string& file : c.failed_files)
            EXPECT_EQ(Count(result.err, "cannot write " + file + ": No space left on device\n"), 1u)
                << result.err;
        // As many line ends as "virtual PC: KESPC_" prefixes: no line of another kind has come
        // along with the expected one.
        EXPECT_EQ(Count(result.err, "\n"), Count(result.err, "virtual PC: KESPC_")) << result.err;
    }
}

// The WAV header of `path` says exactly what the file holds.
void ExpectWholeWav(const std::string& path) {
    std::string wav = testing_support::ReadFile(path);
    // Also guards the reads below: bytes 40 to 43 are the last ones `u32` touches, and they exist
    // once the file has its 44-byte header.
    ASSERT_GE(wav.size(), 44u) << path;
    // Reads a little-endian number. Each byte passes through uint8_t because a plain char may be
    // signed, and a byte from 80h up would then set all the higher bits. The top byte is widened
    // before its shift so that it cannot overflow an int.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(
            static_cast<uint8_t>(wav[at]) | static_cast<uint8_t>(wav[at + 1]) << 8 |
            static_cast<uint8_t>(wav[at + 2]) << 16 |
            static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 3])) << 24);
    };
    // The sizes in the header must agree with the file: the one at offset 4 leaves out the first 8
    // bytes, the one at 40 counts the sound data alone. With 101 data bytes the file has 44 + 101
    // + 1 + 16 = 162 bytes, and offset 4 holds 154.
    uint32_t data = u32(40);
    EXPECT_EQ(u32(4) + 8, wav.size()) << path;
    // The data, its pad byte, then the 16-byte time chunk.
    EXPECT_EQ(44 + data + (data & 1) + 16, wav.size()) << path;
}

// Standard output whose reader goes away (`kesplay movie | head`) is standard output that cannot
// be written, as on a full device: the run goes on, the recordings are finished whole, and the
// failure is said once at the end, with exit code 125; SIGPIPE had ended it with the recordings
// cut.
TEST(RecordingFailure, StandardOutputWhoseReaderGoesAwayEndsWith125) {
    TempDirectory dir;
    testing_support::WriteFile(dir.File("movie.dat"), player_testing::MovieBytes(60));
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int errors = open(dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string kesplay = testing_support::KesplayBinary();
        if (errors >= 0 && dup2(output[1], 1) == 1 && dup2(errors, 2) == 2 &&
            chdir(dir.path().c_str()) == 0) {
            close(output[0]);
            setenv("KESPC_CLOCK", "sim", 1);
            setenv("KESPC_DISPLAY", "none", 1);
            setenv("KESPC_AUDIO", "none", 1);
            setenv("KESPC_KEYS", "n Enter", 1);
            setenv("KESPC_RECORD", dir.path().c_str(), 1);
            execl(kesplay.c_str(), kesplay.c_str(), "movie.dat", nullptr);
        }
        _exit(127);
    }
    close(output[1]);
    // The reader takes the first bytes of the console text, then goes.
    char bytes[10];
    EXPECT_GT(read(output[0], bytes, sizeof bytes), 0);
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 125) << status;
    EXPECT_EQ(testing_support::ReadFile(dir.File("err.txt")),
              "virtual PC: cannot write standard output: Broken pipe\n");
    EXPECT_FALSE(
        player_testing::ShownFrames(player_testing::ReadScreenRecords(dir.File("screen.bin")))
            .empty());
    for (int n = 1; n <= 2; ++n)
        ExpectWholeWav(dir.File("audio-" + std::to_string(n) + ".wav"));
}

TEST(RecordingFailure, EndingSignalsFinishTheRecordingsAndTheTrace) {
    const int signals[] = {SIGTERM, SIGHUP, SIGQUIT};
    // One run at a time: the runner forks, which is safe only while no other thread allocates.
    std::vector<std::unique_ptr<TempDirectory>> dirs;
    // A deferred future does its work inside get(), so the first loop only prepares the runs and
    // the second one performs them in turn. The directories stay in `dirs` until the end because
    // the runs and the checks both need them.
    std::vector<std::future<RunResult>> runs;
    for (int signal_number : signals) {
        dirs.push_back(std::make_unique<TempDirectory>());
        const TempDirectory& dir = *dirs.back();
        RunOptions options = MovieRun(dir, 600);
        // Replaces the KESPC_CLOCK=sim of RunProgram's base environment, since `environment` is
        // applied on top of it.
        options.environment["KESPC_CLOCK"] = "real";
        options.environment["KESPC_AUDIO"] = "none";
        options.environment["KESPC_RECORD"] = dir.path();
        options.environment["KESPC_TRACE"] = dir.File("trace.txt");
        options.signal = signal_number;
        // Well into playback, however slowly a loaded machine starts: a second after the movie's
        // sound began (its file appeared).
        options.signal_after_ms = 1000;
        options.signal_after_file = dir.File("audio-2.wav");
        // `options` is captured by value: the local one is gone by the time the second loop calls
        // get().
        runs.push_back(std::async(std::launch::deferred, [options] {
            return testing_support::RunProgram(testing_support::KesplayBinary(), options);
        }));
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(signals[k]);
        const TempDirectory& dir = *dirs[k];
        RunResult result = runs[k].get();
        // The child must still die by the signal after finishing its files; an ordinary exit would
        // leave `signal` at 0.
        EXPECT_EQ(result.signal, signals[k]) << result.err;

        std::string trace = testing_support::ReadFile(dir.File("trace.txt"));
        // Calling back() on an empty string is undefined, so an empty trace has to end the test
        // here. Runs not yet asked for are then never started.
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), '\n');
        // Whole records only: the reader sees the end of the file between two records.
        std::vector<pc::ScreenRecord> records =
            player_testing::ReadScreenRecords(dir.File("screen.bin"));
        EXPECT_FALSE(player_testing::ShownFrames(records).empty());
        int wavs = 0;
        // The sound files are numbered from 1 without gaps, and the first missing number ends the
        // loop. The count checked after it matters: with no file at all the loop would check
        // nothing and pass.
        for (int n = 1; std::filesystem::exists(dir.File("audio-" + std::to_string(n) + ".wav"));
             ++n, ++wavs)
            ExpectWholeWav(dir.File("audio-" + std::to_string(n) + ".wav"));
        EXPECT_GE(wavs, 2) << "the card's test transfer and the movie's sound";
    }
}

TEST(RecordingFailure, SettingsThatWriteOverAnInputOrEachOtherAreRefused) {
    struct Case {
        const char* name;
        std::string movie;
        std::map<std::string, std::string> environment; // "DIR" stands for the run's directory
        std::string message;
    };
    // The names are spelled both relative to the run's directory and in full. In the third case
    // the trace is "audio-2.wav" while the recording directory is an absolute path, so comparing
    // the two texts would not reveal the clash. The message repeats the name as the setting or the
    // command line gave it.
    const Case cases[] = {
        {"trace is the movie",
         "movie.dat",
         {{"KESPC_TRACE", "movie.dat"}},
         "KESPC_TRACE names movie.dat, a file given to the program: it would be emptied before it "
         "is read"},
        {"trace is a recording",
         "movie.dat",
         {{"KESPC_TRACE", "DIR/screen.bin"}, {"KESPC_RECORD", "DIR"}},
         "KESPC_TRACE names DIR/screen.bin, a file the recording in KESPC_RECORD writes"},
        {"trace is a sound recording",
         "movie.dat",
         {{"KESPC_TRACE", "audio-2.wav"}, {"KESPC_RECORD", "DIR"}},
         "KESPC_TRACE names audio-2.wav, a file the recording in KESPC_RECORD writes"},
        {"movie is a recording",
         "screen.bin",
         {{"KESPC_RECORD", "."}},
         "KESPC_RECORD would write over screen.bin, a file given to the program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        // Each search starts again from the front of the text, so the loop ends only because the
        // directory's own path does not contain "DIR".
        auto in_dir = [&](std::string text) {
            for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR"))
                text.replace(at, 3, dir.path());
            return text;
        };
        const std::string movie = player_testing::MovieBytes(10);
        testing_support::WriteFile(dir.File(c.movie), movie);
        RunOptions options;
        options.arguments = {c.movie};
        options.directory = dir.path();
        options.environment = {{"KESPC_KEYS", "n Enter"}};
        for (const auto& [name, value] : c.environment)
            options.environment[name] = in_dir(value);
        RunResult result = testing_support::RunProgram(testing_support::KesplayBinary(), options);
        EXPECT_EQ(result.exit_code, 125);
        EXPECT_EQ(result.err, "kesplay: " + in_dir(c.message) + "\n");
        EXPECT_EQ(result.out, "");
        // The refusal must come before anything is opened for writing: the movie still has the
        // bytes it was given.
        EXPECT_EQ(testing_support::ReadFile(dir.File(c.movie)), movie);
    }
}

} // namespace
