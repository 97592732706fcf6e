// kesview, black box: the real program on small videos made by ffmpeg at test time. In the sim
// clock its run is, byte for byte, the run of kesconvert followed by kesplay of the same movie:
// the screens, the sound, the trace and the console text.
#include "media_samples.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;

// Runs kesview, kesconvert and kesplay on the same small video and compares what they write. SetUp
// makes clip.mkv in the test's own directory, and Run starts a program with that directory as its
// working directory, so a bare name in an argument and File() of that name mean the same file.
// Recorded runs a program with its recording and trace sent to a subfolder, and Recordings reads
// that folder back for comparison. Googletest builds a new fixture for each test, so files pass
// between the cases of one test but not between tests.
class KesviewTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp also keeps the test body from running, so the
        // tests can count on clip.mkv being there.
        if (!testing_support::FfmpegCommand()) {
            GTEST_SKIP() << "ffmpeg is needed to make the test videos";
        }
        // Pictures that move and a tone that changes, so a chunk out of place shows.
        std::string error;
        // 1.4 s at 25 frames a second is 35 pictures. The tone's phase is 2*PI*(300t + 200t*t), so
        // its pitch is 300 + 400t Hz: it climbs from 300 Hz to 860 Hz at the end, and no two
        // stretches of the sound are alike.
        ASSERT_TRUE(testing_support::MakeMedia(
            File("clip.mkv"),
            {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=1.4", "-f", "lavfi", "-i",
             "aevalsrc=0.5*sin(2*PI*(300+200*t)*t):s=44100:d=1.4", "-c:v", "mpeg4", "-q:v", "3",
             "-c:a", "pcm_s16le"},
            &error))
            << error;
    }
    std::string File(const std::string& name) const { return directory_.File(name); }

    RunResult Run(const std::string& binary, std::vector<std::string> arguments,
                  std::map<std::string, std::string> environment = {}) {
        RunOptions run;
        run.arguments = std::move(arguments);
        run.environment = std::move(environment);
        run.directory = directory_.path();
        return testing_support::RunProgram(binary, run);
    }
    // A run that records into `name`/ and traces into `name`/trace.txt.
    RunResult Recorded(const std::string& binary, const std::string& name,
                       std::vector<std::string> arguments,
                       std::map<std::string, std::string> environment = {}) {
        // An existing folder is no error here and keeps its old files, which Recordings would then
        // count as this run's. A test that uses a name twice has to remove the folder first.
        std::filesystem::create_directory(File(name));
        // These two settings replace any that the caller passed under the same names. The trace
        // goes into the recording folder, so comparing the folders compares the traces too.
        environment["KESPC_RECORD"] = File(name);
        environment["KESPC_TRACE"] = File(name + "/trace.txt");
        return Run(binary, std::move(arguments), std::move(environment));
    }
    // Every file a recorded run wrote, by name.
    std::map<std::string, std::string> Recordings(const std::string& name) const {
        // The map orders the files by name, so two recordings compare equal whatever order the
        // directory is listed in.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(File(name)))
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
        return files;
    }
    std::vector<std::string> Names() const { return directory_.Names(); }

    testing_support::TempDirectory directory_;
};

// One way of running the movie. The converter options go to kesview and kesconvert alike, the
// player switches to kesview and kesplay alike, so both routes are asked for the same thing.
struct IdentityCase {
    const char* what;
    std::vector<std::string> converter_options;
    std::vector<std::string> player_switches;
    bool save;                 // --save movie.ksq, else the movie's name is clip.ksq
    std::string disk;          // KESPC_DISK: reads that cost time
    std::string ask_with_keys; // --ask, the keys given by the user instead
};

// Each case makes the movie twice: kesview converts and plays in one run, recorded in view/, then
// kesconvert writes the movie and kesplay plays it, recorded in play/. The console text and the
// recorded files of the two routes must then agree.
TEST_F(KesviewTest, ItsRunIsTheRunOfKesconvertThenKesplayByteForByte) {
    const std::vector<IdentityCase> cases = {
        {"defaults", {}, {}, true, "", ""},
        {"without --save", {}, {}, false, "", ""},
        {"converter options",
         {"--fps", "12.5", "--rate", "11025", "--start", "0.4", "--fit", "crop", "--dither",
          "none"},
         {"/x2"},
         true,
         "",
         ""},
        {"quiet, slow disk", {"--duration", "1"}, {"/q"}, true, "150k,2ms", ""},
        {"--ask", {}, {}, true, "", "n Space"},
        {"monochrome", {}, {"/m"}, true, "", ""},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string movie = c.save ? "movie.ksq" : "clip.ksq";
        // The cases share their file names. A movie left by the case before could otherwise pass
        // for one that kesview saved now.
        std::filesystem::remove(File(movie));
        std::map<std::string, std::string> environment;
        if (!c.disk.empty())
            environment["KESPC_DISK"] = c.disk;

        std::vector<std::string> view = {"clip.mkv"};
        view.insert(view.end(), c.player_switches.begin(), c.player_switches.end());
        view.insert(view.end(), c.converter_options.begin(), c.converter_options.end());
        // Copied after the disk setting and before any keys, so both players read at the same disk
        // speed. Unless the case uses --ask, the test gives kesview no keys, and it has to reach
        // the same run without them.
        std::map<std::string, std::string> view_environment = environment;
        if (c.save)
            view.insert(view.end(), {"--save", movie});
        // With --ask the questions are left to the user, so the same keys are given here and to
        // kesplay below.
        if (!c.ask_with_keys.empty()) {
            view.push_back("--ask");
            view_environment["KESPC_KEYS"] = c.ask_with_keys;
        }
        // Removed for each case, as a file recorded by an earlier case would upset the count and
        // the comparison below.
        std::filesystem::remove_all(File("view"));
        const RunResult viewed = Recorded(KES_VIEW_BINARY, "view", view, view_environment);
        ASSERT_EQ(viewed.exit_code, 0) << viewed.err;
        EXPECT_EQ(viewed.err, "");
        EXPECT_NE(viewed.out.find("Playback statistics"), std::string::npos) << viewed.out;
        // Read now because kesconvert writes to the same name next; after that the check would
        // compare kesconvert's file with itself.
        const std::string saved = c.save ? ReadFile(File(movie)) : "";

        std::vector<std::string> convert = {"clip.mkv", movie, "--quiet"};
        convert.insert(convert.end(), c.converter_options.begin(), c.converter_options.end());
        ASSERT_EQ(Run(KES_CONVERT_BINARY, convert).exit_code, 0);
        if (c.save) {
            // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so a mismatch does not print
            // whole binary files into the test log.
            EXPECT_TRUE(saved == ReadFile(File(movie))) << "--save kept other bytes";
        }

        std::vector<std::string> play = c.player_switches;
        play.push_back(movie);
        // This compares the text, not the pointers. The case's label therefore has an effect:
        // renaming it would change the keys that kesplay gets.
        const bool mono = c.what == std::string("monochrome");
        // kesplay asks its questions in each of these runs, so it needs keys every time: those of
        // the --ask case, "y" for monochrome, and "n Enter" otherwise.
        environment["KESPC_KEYS"] =
            c.ask_with_keys.empty() ? (mono ? "y" : "n Enter") : c.ask_with_keys;
        std::filesystem::remove_all(File("play"));
        const RunResult played = Recorded(KES_PLAY_BINARY, "play", play, environment);
        ASSERT_EQ(played.exit_code, 0) << played.out;
        EXPECT_EQ(viewed.out, played.out);
        const std::map<std::string, std::string> view_files = Recordings("view");
        const std::map<std::string, std::string> play_files = Recordings("play");
        // Equal counts, together with each of kesplay's names being found among kesview's, mean
        // that both runs wrote the same set of files. The contains check also keeps at() below
        // from throwing.
        ASSERT_EQ(view_files.size(), play_files.size());
        for (const auto& [name, bytes] : play_files) {
            ASSERT_TRUE(view_files.contains(name)) << name;
            EXPECT_TRUE(view_files.at(name) == bytes) << name << " differs";
        }
    }
}

// Given a finished movie, kesview has nothing to convert and must match a plain kesplay run in
// console text and recorded files.
TEST_F(KesviewTest, AMoviePlaysAsItIs) {
    ASSERT_EQ(Run(KES_CONVERT_BINARY, {"clip.mkv", "movie.ksq", "--quiet"}).exit_code, 0);
    const RunResult viewed = Recorded(KES_VIEW_BINARY, "view", {"movie.ksq", "/q"});
    ASSERT_EQ(viewed.exit_code, 0) << viewed.err;
    const RunResult played =
        Recorded(KES_PLAY_BINARY, "play", {"movie.ksq", "/q"}, {{"KESPC_KEYS", "n Enter"}});
    EXPECT_EQ(viewed.out, played.out);
    EXPECT_TRUE(Recordings("view") == Recordings("play"));
    // The converter's options do not apply to a movie.
    const RunResult refused = Run(KES_VIEW_BINARY, {"movie.ksq", "--fps", "10"});
    // Exit code 2 marks a command line that is refused, as opposed to 1 for a video that cannot be
    // converted.
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "kesview: movie.ksq is a movie already: it plays as it is, without the "
                           "converter's options or --save\n");
}

// The video's problems are kesconvert's, said as kesconvert says them, before the machine
// starts: nothing on standard output, nothing left behind.
TEST_F(KesviewTest, AVideoItCannotConvertFailsAsKesconvertFailsBeforeTheMachineStarts) {
    testing_support::WriteFile(File("notes.txt"), "not a video at all\n");
    std::filesystem::create_directory(File("folder"));
    // A file of subtitles alone: neither pictures nor sound.
    testing_support::WriteFile(File("words.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
    std::string error;
    ASSERT_TRUE(testing_support::MakeMedia(File("words.mkv"), {"-i", File("words.srt")}, &error))
        << error;
    const std::vector<std::vector<std::string>> cases = {
        {"missing.mkv"}, {"notes.txt"}, {"folder"}, {"words.mkv"}, {"clip.mkv", "--start", "60"},
    };
    const std::vector<std::string> before = Names();
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        std::vector<std::string> view = arguments;
        view.insert(view.end(), {"--save", "movie.ksq"});
        const RunResult viewed = Run(KES_VIEW_BINARY, view);
        std::vector<std::string> convert = {arguments[0], "movie.ksq"};
        convert.insert(convert.end(), arguments.begin() + 1, arguments.end());
        const RunResult converted = Run(KES_CONVERT_BINARY, convert);
        EXPECT_EQ(viewed.exit_code, 1);
        EXPECT_EQ(converted.exit_code, 1);
        ASSERT_EQ(converted.err.rfind("kesconvert: ", 0), 0u) << converted.err;
        EXPECT_EQ(viewed.err, "kesview: " + converted.err.substr(12));
        EXPECT_EQ(viewed.out, "");
        EXPECT_EQ(Names(), before);
    }
}

TEST_F(KesviewTest, ACommandLineItCannotTakeIsRefused) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{},
         "kesview: no video; usage: kesview VIDEO [kesplay switches] [options] (--help for "
         "the list)\n"},
        {{"clip.mkv", "other.mkv"},
         "kesview: one video only, not also other.mkv; usage: kesview "
         "VIDEO [kesplay switches] [options] (--help for the list)\n"},
        {{"clip.mkv", "--dumps", "d"},
         "kesview: unknown option --dumps; usage: kesview VIDEO "
         "[kesplay switches] [options] (--help for the list)\n"},
        {{"clip.mkv", "--fps"},
         "kesview: --fps needs a value; usage: kesview VIDEO [kesplay "
         "switches] [options] (--help for the list)\n"},
        {{"clip.mkv", "--fps", "61"},
         "kesview: --fps 61: give frames a second as a decimal number from 4 to 60 (29.97 for "
         "30000/1001), the rates the player paces\n"},
        {{"clip.mkv", "--fit", "zoom"}, "kesview: --fit zoom: letterbox, crop or stretch\n"},
        {{"clip.mkv", "--refine", "--dither", "none"},
         "kesview: --refine weighs patterns: it goes with --dither pattern, not none\n"},
    };
    for (const auto& [arguments, message] : cases) {
        const RunResult viewed = Run(KES_VIEW_BINARY, arguments);
        EXPECT_EQ(viewed.exit_code, 2) << message;
        EXPECT_EQ(viewed.err, message);
        EXPECT_EQ(viewed.out, "");
    }
}

// A key stops playback as it stops kesplay; the movie asked for is still made whole. Ctrl-C
// stops at once, and leaves no part of a movie (the whole one only when it was complete).
TEST_F(KesviewTest, StoppingEarlyStillSavesTheWholeMovieAndCtrlCLeavesNoPartOfOne) {
    const RunResult stopped =
        Run(KES_VIEW_BINARY, {"clip.mkv", "--save", "movie.ksq"}, {{"KESPC_KEYS", "@0.8 q"}});
    // Stopping by key is a normal end with exit code 0, unlike the signals below.
    ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
    ASSERT_EQ(Run(KES_CONVERT_BINARY, {"clip.mkv", "whole.ksq", "--quiet"}).exit_code, 0);
    EXPECT_TRUE(ReadFile(File("movie.ksq")) == ReadFile(File("whole.ksq")));

    // Ctrl-C ends the player at once (exit code 255), SIGTERM by the signal itself; a video
    // long enough that the signal comes while it is still being converted, on one thread.
    std::string error;
    // 30 s at 30 frames a second makes 900 pictures of 320x240, against 35 of 160x120 in clip.mkv.
    ASSERT_TRUE(testing_support::MakeMedia(
        File("long.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=30", "-c:v", "mpeg4", "-q:v", "5"},
        &error))
        << error;
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        // Drops the movie of the run before, which the check below would take for one that this
        // run saved.
        std::filesystem::remove(File("movie.ksq"));
        RunOptions run;
        run.arguments = {"long.mkv", "--threads", "1", "--save", "movie.ksq"};
        run.environment = {{"KESPC_CLOCK", "real"}, {"KESPC_AUDIO", "none"}};
        run.directory = directory_.path();
        run.signal = signal_number;
        run.signal_after_ms = 900;
        const RunResult broken = testing_support::RunProgram(KES_VIEW_BINARY, run);
        if (signal_number == SIGINT) {
            EXPECT_EQ(broken.exit_code, 255) << broken.out;
        } else {
            EXPECT_EQ(broken.signal, SIGTERM) << broken.out;
        }
        EXPECT_EQ(broken.out.find("Playback statistics"), std::string::npos);
        // The signal may still come after the conversion is done on a fast machine, so a movie.ksq
        // is allowed if it equals kesconvert's. It is then taken off the list, and both outcomes
        // end in the same comparison.
        std::vector<std::string> left = Names();
        const auto saved = std::find(left.begin(), left.end(), "movie.ksq");
        if (saved != left.end()) {
            // The movie was complete before the signal: then it is whole.
            ASSERT_EQ(Run(KES_CONVERT_BINARY, {"long.mkv", "long.ksq", "--quiet"}).exit_code, 0);
            EXPECT_TRUE(ReadFile(File("movie.ksq")) == ReadFile(File("long.ksq")));
            // Left in place, this file would show up among the names in the next signal's pass.
            std::filesystem::remove(File("long.ksq"));
            left.erase(saved);
        }
        // An exact list also catches a partial movie under some other name. whole.ksq is from the
        // first half of this test. The comparison depends on Names() giving the names in
        // alphabetical order.
        EXPECT_EQ(left, (std::vector<std::string>{"clip.mkv", "long.mkv", "whole.ksq"}));
    }
}

// A piped video with --normalize is first copied to TMPDIR; SIGTERM, which ends the player by
// the signal itself, leaves no copy there (it was left, the whole video, for every such ending).
TEST_F(KesviewTest, APipedInputsCopyIsNotLeftBehind) {
    std::string error;
    ASSERT_TRUE(testing_support::MakeMedia(File("long.mkv"),
                                           {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=30",
                                            "-f", "lavfi", "-i", "sine=d=30", "-c:v", "mpeg4",
                                            "-q:v", "5", "-c:a", "pcm_s16le"},
                                           &error))
        << error;
    std::filesystem::create_directory(File("tmp"));
    RunOptions run;
    run.arguments = {"-", "--normalize", "--threads", "1"};
    run.input = ReadFile(File("long.mkv"));
    run.environment = {{"KESPC_CLOCK", "real"}, {"KESPC_AUDIO", "none"}, {"TMPDIR", File("tmp")}};
    run.directory = directory_.path();
    run.signal = SIGTERM;
    run.signal_after_ms = 1500;
    const RunResult broken = testing_support::RunProgram(KES_VIEW_BINARY, run);
    // Ended by the signal: while the machine runs it dies of it; before (a slow build may still
    // be copying the input) it leaves with 128 + the signal.
    EXPECT_TRUE(broken.signal == SIGTERM ||
                (broken.signal == 0 && broken.exit_code == 128 + SIGTERM))
        << "signal " << broken.signal << ", exit code " << broken.exit_code << "\n"
        << broken.out << broken.err;
    EXPECT_TRUE(std::filesystem::is_empty(File("tmp"))) << "the copy of the input was left";
}

// --save on a full disk (a file-size limit): the player plays what was made, then the failed
// write is said in one line, exit 1, and nothing of the movie is left.
TEST_F(KesviewTest, ASaveThatCannotBeWrittenIsSaidAfterThePlay) {
    RunOptions run;
    run.arguments = {"-c", "ulimit -f 64 && exec \"$0\" clip.mkv --save movie.ksq",
                     KES_VIEW_BINARY};
    run.directory = directory_.path();
    const RunResult viewed = testing_support::RunProgram("/bin/sh", run);
    EXPECT_EQ(viewed.exit_code, 1) << viewed.err;
    EXPECT_EQ(viewed.err, "kesview: cannot write movie.ksq: File too large\n");
    EXPECT_NE(viewed.out.find("Playback statistics"), std::string::npos) << viewed.out;
    EXPECT_EQ(Names(), (std::vector<std::string>{"clip.mkv"}));
}

// A source that cannot seek: standard input. The movie is the one kesconvert makes of the same
// bytes, also when a file named "-" is in the current directory.
TEST_F(KesviewTest, AVideoOnStandardInputPlays) {
    std::string error;
    ASSERT_TRUE(testing_support::MakeMedia(
        File("clip.ts"),
        {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=1.5", "-f", "lavfi", "-i",
         "sine=f=500:sample_rate=44100:d=1.5", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"},
        &error))
        << error;
    // A file named "-" beside it, a movie, is not what "-" names.
    testing_support::WriteFile(File("-"), "KSQF and not the video");
    RunOptions run;
    run.arguments = {"-", "--save", "movie.ksq"};
    run.input = ReadFile(File("clip.ts"));
    run.directory = directory_.path();
    const RunResult viewed = testing_support::RunProgram(KES_VIEW_BINARY, run);
    ASSERT_EQ(viewed.exit_code, 0) << viewed.err;
    EXPECT_NE(viewed.out.find("Playback statistics"), std::string::npos) << viewed.out;
    run.arguments = {"-", "converted.ksq", "--quiet"};
    ASSERT_EQ(testing_support::RunProgram(KES_CONVERT_BINARY, run).exit_code, 0);
    EXPECT_TRUE(ReadFile(File("movie.ksq")) == ReadFile(File("converted.ksq")));
}

} // namespace
