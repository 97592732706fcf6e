// kesplay in xterm, black box under an X server of the test's own (Xvfb): the calibration
// screen's colour bars as the X display shows them are the CGA's, in sixteen colours through
// the palette kesplay sets and in true colour, and the terminal's palette after the run is the
// one before it, read by a probe of the test's own.
#include "pc/colour/colour.h"
#include "player_fixture.h"
#include "process_runner.h"
#include "virtual_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <ostream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::SpawnWith;
using testing_support::TempDirectory;
using testing_support::VirtualScreen;
using testing_support::WriteFile;

// Starts `words` with `environment`, its standard error into `error_file` (or /dev/null).
pid_t Spawn(const std::vector<std::string>& words, const std::vector<std::string>& environment,
            const std::string& error_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const pid_t pid = SpawnWith(words, environment, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A child ended by the destructor if the test did not see it end.
struct Child {
    pid_t pid = 0;
    int status = 0;
    bool ended = false;
    bool WaitFor(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid > 0 && !ended) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (ended || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return ended;
    }
    ~Child() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What the X server shows of the first top-level window that is mapped.
std::optional<Shot> ShootTerminal(Display* display) {
    Window root = DefaultRootWindow(display), parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Shot> shot;
    for (unsigned i = 0; i < count && !shot; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        XImage* image = XGetImage(display, root, attributes.x, attributes.y,
                                  static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            continue;
        shot = Shot{attributes.width, attributes.height, {}};
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                shot->pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
        XDestroyImage(image);
    }
    if (children)
        XFree(children);
    return shot;
}

// The colours across the middle of a text row, left to right, leaving out runs narrower than
// a terminal cell (the window's border).
std::vector<uint32_t> ColoursAcross(const Shot& shot, int row, int rows) {
    constexpr int kBorder = 2; // xterm's internal border
    const int y = kBorder + (2 * row + 1) * (shot.height - 2 * kBorder) / (2 * rows);
    std::vector<uint32_t> colours;
    int run = 0;
    for (int x = 0; x <= shot.width; ++x) {
        if (x < shot.width && x > 0 && shot.at(x, y) == shot.at(x - 1, y)) {
            ++run;
            continue;
        }
        if (x > 0 && run + 1 >= 10)
            colours.push_back(shot.at(x - 1, y));
        run = 0;
    }
    return colours;
}

// Where the calibration screen's bars are not the CGA's; empty when all is right. Text rows 3
// and 15 cross the eight dark and the eight bright bars.
std::string BarFaults(const Shot& shot) {
    std::ostringstream faults;
    for (int row : {3, 15}) {
        std::vector<uint32_t> expected(pc::kCgaPalette + (row < 12 ? 0 : 8),
                                       pc::kCgaPalette + (row < 12 ? 8 : 16));
        std::vector<uint32_t> seen = ColoursAcross(shot, row, 25);
        if (seen != expected) {
            faults << "row " << row << " shows" << std::hex;
            for (uint32_t colour : seen)
                faults << " " << colour;
            faults << std::dec << "; ";
        }
    }
    return faults.str();
}

// The palette answers a probe wrote, one per entry: "4;N;rgb:...".
std::vector<std::string> Entries(const std::string& answers) {
    std::vector<std::string> entries;
    for (size_t at = answers.find("\x1b]"); at != std::string::npos;
         at = answers.find("\x1b]", at + 2)) {
        size_t end = answers.find_first_of("\a\x1b", at + 2);
        entries.push_back(answers.substr(at + 2, end - at - 2));
    }
    return entries;
}

std::string Movie() {
    std::string bytes = player_testing::MovieHeaderBytes(22050, 735);
    for (int chunk = 0; chunk < 30; ++chunk)
        bytes += player_testing::FrameBytes(chunk) + std::string(735, static_cast<char>(0x80));
    return bytes;
}

struct XtermRun {
    const char* name;
    const char* colours; // KESPC_COLORS
    int signal;          // how the run is ended at the calibration screen
};

void PrintTo(const XtermRun& run, std::ostream* out) {
    *out << run.name;
}

class KesplayXtermTest : public testing::TestWithParam<XtermRun> {};

TEST_P(KesplayXtermTest, BarsShowTheCgaColoursAndThePaletteIsGivenBack) {
    if (!testing_support::FindOnPath("xterm"))
        GTEST_SKIP() << "no xterm (tools/setup.sh installs it)";
    VirtualScreen screen;
    if (!screen.display())
        GTEST_SKIP() << "no Xvfb to run xterm in";
    const XtermRun& run = GetParam();
    TempDirectory directory;
    WriteFile(directory.File("movie.dat"), Movie());
    // The shell in xterm: the palette before, kesplay (its pid for the test), the palette after.
    // kesplay runs in the background of a shell without job control, so it keeps the terminal
    // as its input only when told.
    WriteFile(directory.File("run.sh"), "cd \"$1\" || exit 1\n"
                                        "\"$2\" before\n"
                                        "\"$3\" /q movie.dat </dev/tty 2>err &\n"
                                        "echo $! >pid.tmp && mv pid.tmp pid\n"
                                        "wait $!\n"
                                        "echo $? >status\n"
                                        "\"$2\" after\n");

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool terminal_variable = false;
        for (const char* name :
             {"COLORTERM=", "VTE_VERSION=", "KONSOLE_VERSION=", "WT_SESSION=", "KITTY_WINDOW_ID=",
              "ALACRITTY_WINDOW_ID=", "TERM_PROGRAM=", "TMUX=", "STY=", "TERM="})
            terminal_variable = terminal_variable || text.starts_with(name);
        if (!text.starts_with("KESPC_") && !text.starts_with("BLASTER=") &&
            !text.starts_with("DISPLAY=") && !terminal_variable)
            environment.push_back(text);
    }
    environment.insert(environment.end(),
                       {"DISPLAY=" + screen.name(), "KESPC_DISPLAY=term", "KESPC_CLOCK=real",
                        "KESPC_CARD=none", "KESPC_AUDIO=none", "KESPC_KEYS=n", "KESPC_TERM=text",
                        std::string("KESPC_COLORS=") + run.colours});
    Child terminal;
    terminal.pid = Spawn({"xterm", "-geometry", "80x25", "-e", "sh", directory.File("run.sh"),
                          directory.path(), KES_PALETTE_PROBE_BINARY, KES_PLAY_BINARY},
                         environment, directory.File("xterm-err"));
    ASSERT_GT(terminal.pid, 0);

    std::string faults = "the calibration screen did not appear";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!faults.empty() && std::chrono::steady_clock::now() < deadline &&
           !terminal.WaitFor(0ms)) {
        std::this_thread::sleep_for(50ms);
        if (!std::filesystem::exists(directory.File("pid")))
            continue;
        std::optional<Shot> shot = ShootTerminal(screen.display());
        if (shot)
            faults = BarFaults(*shot);
    }
    ASSERT_FALSE(terminal.ended) << "xterm ended early: " << ReadFile(directory.File("xterm-err"))
                                 << ReadFile(directory.File("err"));
    EXPECT_TRUE(faults.empty()) << faults;

    const pid_t player = std::stoi(ReadFile(directory.File("pid")));
    ASSERT_GT(player, 0);
    kill(player, run.signal);
    ASSERT_TRUE(terminal.WaitFor(20s)) << "the run went on after the signal";
    const std::string err = ReadFile(directory.File("err"));
    // Ctrl-Break ends the program through its exit chain; SIGTERM ends it by the signal.
    EXPECT_EQ(ReadFile(directory.File("status")), run.signal == SIGINT ? "255\n" : "143\n") << err;
    for (const char* fault : {"Sanitizer", "runtime error", "Fatal"})
        EXPECT_EQ(err.find(fault), std::string::npos) << err;

    const std::vector<std::string> before = Entries(ReadFile(directory.File("before")));
    const std::vector<std::string> after = Entries(ReadFile(directory.File("after")));
    ASSERT_EQ(before.size(), 16u) << ReadFile(directory.File("before"));
    // xterm's own palette is not the adapter's: its yellow stands where brown is drawn.
    EXPECT_EQ(before[3], "4;3;rgb:cdcd/cdcd/0000");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Runs, KesplayXtermTest,
                         testing::Values(XtermRun{"SixteenColoursCtrlBreak", "16", SIGINT},
                                         XtermRun{"SixteenColoursTerminated", "16", SIGTERM},
                                         XtermRun{"DetectedColours", "auto", SIGINT}),
                         [](const testing::TestParamInfo<XtermRun>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
