// Host file names on a DOS program's command line: which arguments are paths, the DOS names the
// program gets for them, how DOS finds the host files by those names, and what the user reads.
#include "pc/firmware/host_command_line.h"
#include "player_fixture.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::KesplayBinary;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using testing_support::WriteFile;

// Runs the test body's bridge calls in `directory`, and goes back afterwards.
class ScopedDirectory {
  public:
    explicit ScopedDirectory(const std::string& directory) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~ScopedDirectory() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

std::string Tail(const std::vector<std::string>& arguments, std::string_view letters = "h?qxms") {
    std::string error;
    std::optional<pc::DosCommandLine> line = pc::BridgeCommandLine(arguments, letters, &error);
    return line ? line->tail : "error: " + error;
}

TEST(HostCommandLine, SwitchesPathsAndPlainParameters) {
    TempDirectory dir;
    WriteFile(dir.File("clip.ksq"), "");
    WriteFile(dir.File("-q"), "");
    WriteFile(dir.File("-zoom.ksq"), "");
    WriteFile(dir.File("my holiday clip.ksq"), "");
    WriteFile(dir.File("averyverylongname.ksq"), "");
    WriteFile(dir.File("MYHOLI~1.KSQ"), "");
    std::filesystem::create_directory(dir.File("sub"));
    WriteFile(dir.File("sub/b.ksq"), "");
    ScopedDirectory here(dir.path());
    struct Case {
        std::vector<std::string> arguments;
        std::string tail;
    } cases[] = {
        // The program's switches stay as typed, even where the host has a file of that name.
        {{"/q", "-X3", "/s1.5", "-q", "/", "-"}, " /q -X3 /s1.5 -q / -"},
        // An unknown switch and a missing plain name are passed on as typed.
        {{"/z", "missing.ksq"}, " /z missing.ksq"},
        // A DOS name in the current directory needs no drive.
        {{"clip.ksq", "CLIP.KSQ"}, " clip.ksq CLIP.KSQ"},
        // A "/" after the first character makes a path: one drive per directory.
        {{dir.File("clip.ksq"), "./clip.ksq", "sub/b.ksq", "sub/../clip.ksq"},
         " D:\\clip.ksq D:\\clip.ksq E:\\b.ksq D:\\clip.ksq"},
        // A path the host does not have still gets a drive for its directory.
        {{"/no/such/dir/x.ksq", "sub/missing.ksq"}, " D:\\x.ksq E:\\missing.ksq"},
        // An existing file whose name looks like an unknown switch, names a DOS command line
        // cannot hold, and names longer than DOS's get short aliases: one for each file, and
        // none that a file of the directory already has.
        {{"-zoom.ksq", "my holiday clip.ksq", "averyverylongname.ksq", "my holiday.ksq",
          "my holiday clip.ksq"},
         " D:\\-zoom.ksq D:\\MYHOLI~2.KSQ D:\\AVERYV~1.KSQ D:\\MYHOLI~3.KSQ D:\\MYHOLI~2.KSQ"},
        // A directory named by a path is a drive of its own.
        {{"sub/", "sub"}, " D:\\ sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(Tail(c.arguments), c.tail);
    }
}

TEST(HostCommandLine, ATailThatDoesNotFitIsRefusedNotCut) {
    EXPECT_EQ(Tail({std::string(125, 'a')}), " " + std::string(125, 'a'));
    EXPECT_EQ(Tail({std::string(126, 'a')}).substr(0, 26), "error: the command line is");
    // A long host path fits, as its directory's drive.
    const std::string deep = "/" + std::string(200, 'd') + "/" + std::string(100, 'e') + "/c.ksq";
    EXPECT_EQ(Tail({deep}), " D:\\c.ksq");
    std::vector<std::string> directories;
    for (int i = 0; i < 24; ++i)
        directories.push_back("/d" + std::to_string(i) + "/m.ksq");
    EXPECT_EQ(Tail(directories).substr(0, 36), "error: the files named on the comman");
}

TEST(HostFileSystem, DriveNamesReachTheHostFiles) {
    TempDirectory dir;
    WriteFile(dir.File("Clip.KSQ"), "");
    WriteFile(dir.File("two words.ksq"), "");
    std::filesystem::create_directory(dir.File("Sub"));
    std::string error;
    std::optional<pc::DosCommandLine> line =
        pc::BridgeCommandLine({dir.File("Clip.KSQ"), dir.File("two words.ksq")}, "", &error);
    ASSERT_TRUE(line) << error;
    const pc::HostFileSystem& files = line->files;
    const std::string root = std::filesystem::path(dir.path()).lexically_normal().string();
    struct Case {
        const char* dos_name;
        std::string host_path;
    } cases[] = {
        {"D:\\Clip.KSQ", root + "/Clip.KSQ"},
        {"d:clip.ksq", root + "/Clip.KSQ"}, // DOS finds names whatever their case
        {"D:\\TWOWOR~1.KSQ", root + "/two words.ksq"},
        {"D:\\sub\\NEW.DAT", root + "/Sub/NEW.DAT"},  // a new file keeps its name as given
        {"D:\\..\\..\\Clip.KSQ", root + "/Clip.KSQ"}, // never above the drive's directory
        {"C:\\tmp", "/tmp"},
        {"\\tmp/x", "/tmp/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(files.HostPath(c.dos_name).value_or("(none)"), c.host_path) << c.dos_name;
    EXPECT_EQ(files.HostPath("Q:\\x.ksq"), std::nullopt);
    EXPECT_EQ(files.HostPath("x.ksq"), std::filesystem::current_path().string() + "/x.ksq");
    EXPECT_EQ(files.ShownText("Filename \"D:\\TWOWOR~1.KSQ\" not found"),
              "Filename \"" + dir.File("two words.ksq") + "\" not found");
}

// The player started as a user types a host file name; the movie's rate shows which file played.
class KesplayHostPaths : public ::testing::Test {
  protected:
    RunResult Play(const std::vector<std::string>& arguments, const std::string& directory,
                   const std::string& binary = KesplayBinary()) {
        RunOptions options;
        options.arguments = arguments;
        options.directory = directory;
        options.environment["KESPC_KEYS"] = "n Enter";
        options.environment["HOME"] = home_.path();
        options.environment["KESPLAY"] = KesplayBinary();
        return RunProgram(binary, options);
    }
    void PutMovie(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, player_testing::MovieBytes(6, 11025, 735));
    }

    TempDirectory home_;
    TempDirectory elsewhere_;
    const std::string kPlayed = "Video appears to be 15.00fps with an audio sample rate of 11025.";
};

TEST_F(KesplayHostPaths, AbsoluteLongAndSpacedNamesPlayTheNamedMovie) {
    // A default movie in the current directory, which a lost name would play instead.
    WriteFile(elsewhere_.File("kestova.dat"), player_testing::MovieBytes(6, 22050, 735));
    const std::string spaced = home_.File("my clips/holiday at the sea.ksq");
    const std::string deep = home_.File(std::string(60, 'a') + "/" + std::string(60, 'b') + "/" +
                                        std::string(60, 'c') + "/clip.ksq");
    PutMovie(spaced);
    PutMovie(deep);
    ASSERT_GT(deep.size(), 200u);
    for (const std::string& movie : {spaced, deep}) {
        SCOPED_TRACE(movie);
        RunResult result = Play({"/q", movie}, elsewhere_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find(kPlayed), std::string::npos) << result.out;
    }
}

TEST_F(KesplayHostPaths, TildeAsTheShellExpandsIt) {
    PutMovie(home_.File("clip.ksq"));
    RunResult result = Play({"-c", "\"$KESPLAY\" /q ~/clip.ksq"}, elsewhere_.path(), "/bin/sh");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(kPlayed), std::string::npos) << result.out;
}

TEST_F(KesplayHostPaths, MessagesNameTheFileAsTyped) {
    const std::string missing = home_.File("no such dir/where is it.ksq");
    RunResult result = Play({"/q", missing}, elsewhere_.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "User requested silence; no sound card initialization will take place.\r\n"
              "Fatal #1: Filename \"" +
                  missing + "\" not found\r\n");
}

TEST_F(KesplayHostPaths, ACommandLineTooLongForDosStopsBeforeTheProgram) {
    PutMovie(elsewhere_.File("kestova.dat"));
    RunResult result = Play({"/q", std::string(130, 'x')}, elsewhere_.path());
    EXPECT_EQ(result.exit_code, 125);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("at most 126"), std::string::npos) << result.err;
}

} // namespace
