// kesplay with the window display, black box under an X server of the test's own (Xvfb): the
// calibration screen as the X display shows it, and closing the window.
#include "pc/colour/colour.h"
#include "pc/host/window_display.h"
#include "player_fixture.h"
#include "process_runner.h"
#include "virtual_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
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

// The top-level window of a process, by the _NET_WM_PID that SDL sets.
std::optional<Window> WindowOf(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &value) == Success &&
            value) {
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid)
                found = children[i];
            XFree(value);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// What the X display shows where the window is, as the server has it: a screenshot of the root
// window, cut to the window's area.
std::optional<pc::RgbImage> Screenshot(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child;
    const Window root = DefaultRootWindow(display);
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    pc::RgbImage picture;
    picture.Resize(attributes.width, attributes.height);
    for (int row = 0; row < picture.height; ++row) {
        for (int column = 0; column < picture.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            uint8_t* out = &picture.pixels[(static_cast<size_t>(row) * picture.width + column) * 3];
            out[0] = static_cast<uint8_t>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<uint8_t>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<uint8_t>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    return picture;
}

// Where the calibration screen is not as it should be; empty when all is right. Bars of five
// columns, eight a row: rows 0-11 have backgrounds 0-7, rows 12-23 backgrounds 8-15 (bright,
// as blinking is off); row 6 names the dark colours in white, rows 17-18 the bright ones in grey.
std::string CalibrationFaults(const pc::RgbImage& shot) {
    const pc::PictureRect place = pc::PlacePicture(320, shot.width, shot.height);
    const auto at = [&](int raster_x, int raster_y) {
        return shot.Pixel(place.x + raster_x * place.width / 320,
                          place.y + raster_y * place.height / 200);
    };
    // Pixels of two colours in a run of cells, counted in window pixels without the rows next
    // to the cells' edges, where the uneven vertical scale may show the row above or below.
    struct Count {
        int text = 0, background = 0, all = 0;
    };
    const auto count_in_cells = [&](int row, int first_column, int columns, uint32_t text,
                                    uint32_t background) {
        const int top = place.y + row * 8 * place.height / 200 + 1;
        const int bottom = place.y + (row + 1) * 8 * place.height / 200 - 1;
        const int left = place.x + first_column * 8 * place.width / 320;
        const int right = place.x + (first_column + columns) * 8 * place.width / 320;
        Count count;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const uint32_t seen = shot.Pixel(x, y);
                count.text += seen == text ? 1 : 0;
                count.background += seen == background ? 1 : 0;
                ++count.all;
            }
        }
        return count;
    };
    std::ostringstream faults;
    for (int colour = 0; colour < 16; ++colour) {
        const int bar = colour % 8;
        for (int row : colour < 8 ? std::vector{0, 3, 11} : std::vector{12, 15, 23}) {
            const uint32_t seen = at(bar * 40 + 20, row * 8 + 4);
            if (seen != pc::kCgaPalette[colour])
                faults << "bar " << colour << " row " << row << " is " << std::hex << seen
                       << std::dec << "; ";
        }
    }
    // " blu " over bar 1, " blu " under bar 9: text in the foreground, background around it.
    const struct {
        int row;
        uint32_t text;
        uint32_t background;
    } labels[] = {{6, pc::kCgaPalette[15], pc::kCgaPalette[1]},
                  {18, pc::kCgaPalette[7], pc::kCgaPalette[9]}};
    for (const auto& label : labels) {
        const Count count = count_in_cells(label.row, 5, 5, label.text, label.background);
        if (count.text < count.all / 10 || count.background < count.all / 2 ||
            count.text + count.background != count.all)
            faults << "label row " << label.row << ": " << count.text << " text and "
                   << count.background << " background pixels of " << count.all << "; ";
    }
    return faults.str();
}

struct Player {
    pid_t pid = 0;
    int status = 0;
    bool ended = false;

    // Waits for the end, up to `limit`.
    bool WaitFor(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (ended || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return ended;
    }
    ~Player() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string Movie() {
    std::string bytes = player_testing::MovieHeaderBytes(22050, 735);
    for (int chunk = 0; chunk < 30; ++chunk)
        bytes += player_testing::FrameBytes(chunk) + std::string(735, static_cast<char>(0x80));
    return bytes;
}

class KesplayWindowTest : public testing::TestWithParam<const char*> {};

TEST_P(KesplayWindowTest, CalibrationBarsShowAllSixteenColoursAndClosingEndsCleanly) {
    VirtualScreen screen;
    if (!screen.display())
        GTEST_SKIP() << "no Xvfb to run the window in";
    TempDirectory directory;
    const std::string movie = directory.File("movie.dat");
    WriteFile(movie, Movie());

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("KESPC_") && !text.starts_with("BLASTER=") &&
            !text.starts_with("DISPLAY=") && !text.starts_with("SDL_") &&
            !text.starts_with("LSAN_OPTIONS="))
            environment.push_back(text);
    }
    // "n" answers the real-CGA question; the calibration screen then waits for a key that only
    // the window could give. SDL's software renderer: Xvfb's GL leaks on unload (see the
    // window display's own tests).
    // libdbus keeps a buffer of the session bus connection that SDL's video start opens, past
    // the end of the subsystem: not ours, and left out of a sanitizer build's leak report, as
    // the window display's own tests do.
    const std::string suppressions = directory.File("lsan-suppressions");
    WriteFile(suppressions, "leak:libdbus-1.so\n");
    environment.insert(environment.end(),
                       {"LSAN_OPTIONS=suppressions=" + suppressions, "DISPLAY=" + screen.name(),
                        "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software",
                        "SDL_FRAMEBUFFER_ACCELERATION=0", "KESPC_DISPLAY=window",
                        std::string("KESPC_CLOCK=") + GetParam(), "KESPC_CARD=none",
                        "KESPC_AUDIO=none", "KESPC_KEYS=n"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A DOS command line: a path that starts with "/" would be a switch.
    posix_spawn_file_actions_addchdir_np(&actions, directory.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, directory.File("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, directory.File("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Player player;
    player.pid = SpawnWith({KES_PLAY_BINARY, "/q", "movie.dat"}, environment, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(player.pid, 0);

    Display* display = screen.display();
    std::optional<Window> window;
    std::string faults = "no window appeared";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!faults.empty() && std::chrono::steady_clock::now() < deadline && !player.WaitFor(0ms)) {
        std::this_thread::sleep_for(50ms);
        if (!window)
            window = WindowOf(display, player.pid);
        if (!window)
            continue;
        const std::optional<pc::RgbImage> shot = Screenshot(display, *window);
        faults = shot ? CalibrationFaults(*shot) : "the window is not shown";
    }
    ASSERT_FALSE(player.ended) << "kesplay ended at the calibration screen:\n"
                               << ReadFile(directory.File("out"))
                               << ReadFile(directory.File("err"));
    ASSERT_TRUE(faults.empty()) << faults;

    // The close button: the window manager's WM_DELETE_WINDOW message to the window.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, *window, False, NoEventMask, &close);
    XFlush(display);

    ASSERT_TRUE(player.WaitFor(20s)) << "kesplay went on after its window was closed";
    const std::string out = ReadFile(directory.File("out"));
    const std::string err = ReadFile(directory.File("err"));
    ASSERT_TRUE(WIFEXITED(player.status)) << "ended by signal " << WTERMSIG(player.status) << "\n"
                                          << err;
    // A close is a Ctrl-Break: the program ends through its exit chain.
    EXPECT_EQ(WEXITSTATUS(player.status), 255) << out << err;
    EXPECT_NE(out.find("Are you running this program on a *real* hardware CGA card?"),
              std::string::npos)
        << out;
    for (const char* fault : {"Sanitizer", "runtime error", "Fatal"})
        EXPECT_EQ(err.find(fault), std::string::npos) << err;
    EXPECT_TRUE(screen.running()) << "the X server went down with the program";
    // The server drops a client's windows when it sees the connection close, soon after.
    bool window_gone = false;
    for (int tries = 0; tries < 100 && !window_gone; ++tries) {
        XSync(display, False);
        window_gone = !WindowOf(display, player.pid);
        if (!window_gone)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(window_gone) << "the window outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Clocks, KesplayWindowTest, testing::Values("sim", "real"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
