/*
 * Checks the player's window from both ends: text cells go in and pixels are read back, SDL events
 * go in and BIOS keys come out. The window tests share one TestEnvironment, which finds or starts
 * an X server and sets the variables SDL reads, so it has to exist before a window is opened. A
 * new window is then opened for each test and closed before the environment is torn down. The
 * offline tests need no server: they check the failure to open, the key mapping and the picture's
 * placement.
 */
#include "pc/host/window_display.h"

#include "pc/colour/colour.h"

#include "scoped_environment.h"
#include <SDL.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Looks for an executable of this name in the directories of PATH, in order.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "";
    size_t start = 0;
    // Less than or equal, so the last directory, which has no colon after it, gets its turn. For
    // "a:b" the starts are 0 and 2, and then 4 is past the size of 3 and ends the loop.
    while (start <= directories.size()) {
        // With no colon left, find gives npos, and min cuts that down to the end of the string.
        const size_t end = std::min(directories.find(':', start), directories.size());
        const std::string candidate = directories.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// A display for the window tests: the one in DISPLAY, or an Xvfb server started for them.
class XDisplay {
  public:
    XDisplay() {
        const char* display = std::getenv("DISPLAY");
        // An empty DISPLAY counts as none. A display that is already there is used as it stands:
        // pid_ stays 0, so the destructor touches neither the server nor the variables.
        if (display && *display) {
            available_ = true;
            return;
        }
        if (OnPath("Xvfb"))
            StartXvfb();
    }
    ~XDisplay() {
        // Also true for a server that started but never gave its number, so that one is ended too.
        // The wait reaps the child, which would otherwise stay a zombie until the test program
        // ends.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            unsetenv("DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
        }
    }
    bool available() const { return available_; }

  private:
    // Xvfb picks a free display number and writes it to the descriptor -displayfd names.
    void StartXvfb() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> words = {"Xvfb", "-displayfd",   fd,          "-screen",
                                          "0",    "1280x1024x24", "-nolisten", "tcp"};
        // The pointers lead into the strings of words, which must stay unchanged until the spawn
        // has returned. The list ends with a null, as exec expects.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child needs only the write end, which it inherits under the same number as the one
        // in its argument.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Closed here as well, so that the server holds the last write end. If it dies early the
        // read below sees end of file at once instead of waiting for the timeout.
        close(fds[1]);
        if (spawned != 0) {
            // After a failed spawn the value of pid_ is not to be relied on, and the destructor
            // would send a signal to it.
            pid_ = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c;
        // Ten seconds are allowed for each byte, not for the whole number. The newline marks the
        // number as complete: "99" and a newline give the display ":99".
        while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return;
        // Set in this process, because SDL reads both variables when the window is opened.
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        available_ = true;
    }

    pid_t pid_ = 0;
    bool available_ = false;
};

// SDL's software renderer, drawing straight into the X window: the GL drivers that Xvfb offers
// (Mesa's software rasteriser) leak on unload, which would fail the sanitizer build. The
// picture and the read-back are the same through either renderer.
struct TestEnvironment {
    // Members are built in this order and destroyed in reverse, so the server outlives the two
    // renderer settings.
    XDisplay display;
    ScopedEnvironment renderer{"SDL_RENDER_DRIVER", "software"};
    ScopedEnvironment framebuffer{"SDL_FRAMEBUFFER_ACCELERATION", "0"};
};
// Filled only while the WindowDisplayTest suite runs, so the offline tests start no server.
TestEnvironment* environment = nullptr;

class WindowDisplayTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { environment = new TestEnvironment(); }
    static void TearDownTestSuite() {
        delete environment;
        environment = nullptr;
    }
    void SetUp() override {
        if (!environment->display.available())
            GTEST_SKIP() << "no X display and no Xvfb to start one";
        std::string error;
        window_ = pc::WindowDisplay::Open("kes window test", &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests use window_
        // without checking it.
        ASSERT_TRUE(window_) << error;
    }

    std::unique_ptr<pc::WindowDisplay> window_;
};

// Sixteen bars of full blocks, one per colour: the upper half colours 0-7, the lower 8-15.
std::vector<uint8_t> CalibrationCells() {
    std::vector<uint8_t> cells(40 * 25 * 2);
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 40; ++column) {
            uint8_t* cell = &cells[(row * 40 + column) * 2];
            cell[0] = 0xDB;
            // Five columns a bar, and 8 added from row 12 down: column 17 of row 20 gets 17 / 5 +
            // 8 = 11. The upper four bits of the attribute stay 0, so the background is black.
            cell[1] = static_cast<uint8_t>(column / 5 + (row >= 12 ? 8 : 0));
        }
    }
    return cells;
}

// The screen points at the caller's cells and does not own them, so the vector must live as long
// as the screen is in use.
pc::TextScreen CalibrationScreen(const std::vector<uint8_t>& cells) {
    pc::TextScreen screen;
    screen.video_mode = 1;
    screen.columns = 40;
    screen.rows = 25;
    screen.cells = cells.data();
    screen.cursor_start = 0x20;
    return screen;
}

TEST_F(WindowDisplayTest, ShowsTheBarsInExactColoursAt4By3) {
    const std::vector<uint8_t> cells = CalibrationCells();
    window_->Show(CalibrationScreen(cells), true);
    std::string error;
    const std::optional<pc::RgbImage> shown = window_->ReadBack(&error);
    ASSERT_TRUE(shown) << error;
    // The window may not have the size asked for, so the place is worked out from the size that
    // was read back.
    const pc::PictureRect place = pc::PlacePicture(320, shown->width, shown->height);
    EXPECT_EQ(place.width * 3, place.height * 4);
    for (int colour = 0; colour < 16; ++colour) {
        // The middle of the bar's cells, in raster pixels, then in window pixels.
        const int raster_x = (colour % 8) * 40 + 20;
        const int raster_y = colour < 8 ? 48 : 148;
        const int x = place.x + raster_x * place.width / 320;
        const int y = place.y + raster_y * place.height / 200;
        EXPECT_EQ(shown->Pixel(x, y), pc::kCgaPalette[colour]) << "bar " << colour;
    }
    // Only a window wider than the picture has a black bar to look at; otherwise the pixel would
    // lie outside the image.
    if (place.x > 0) {
        EXPECT_EQ(shown->Pixel(place.x - 1, place.y + place.height / 2), 0u);
    }
    // The top right and bottom left pixels of the picture belong to bars 7 and 8, so a picture one
    // pixel short or shifted shows here.
    EXPECT_EQ(shown->Pixel(place.x + place.width - 1, place.y), pc::kCgaPalette[7]);
    EXPECT_EQ(shown->Pixel(place.x, place.y + place.height - 1), pc::kCgaPalette[8]);
}

TEST_F(WindowDisplayTest, MonochromeRasterIsLetterboxedInBlack) {
    std::vector<uint8_t> cells(80 * 25 * 2);
    for (size_t i = 0; i < cells.size(); i += 2) {
        cells[i] = 0xDB;
        cells[i + 1] = 0x0F;
    }
    pc::TextScreen screen;
    screen.video_mode = 7;
    screen.monochrome = true;
    screen.cells = cells.data();
    screen.cursor_start = 0x20;
    window_->Show(screen, true);
    std::string error;
    const std::optional<pc::RgbImage> shown = window_->ReadBack(&error);
    ASSERT_TRUE(shown) << error;
    // The monochrome raster is 720 pixels wide, 9 for each of the 80 columns, where the colour one
    // above has 320.
    const pc::PictureRect place = pc::PlacePicture(720, shown->width, shown->height);
    const uint32_t white = pc::kCgaPalette[15];
    const int right = place.x + place.width - 1;
    const int bottom = place.y + place.height - 1;
    // Two opposite corners are enough to pin down the rectangle's four edges.
    for (const auto& [x, y] : {std::pair{place.x, place.y}, std::pair{right, bottom}})
        EXPECT_EQ(shown->Pixel(x, y), white) << x << "," << y;
    // The picture is centred with the odd pixel going to the right, so a bar on the left means
    // there is one at right + 1 too.
    if (place.x > 0) {
        EXPECT_EQ(shown->Pixel(place.x - 1, place.y), 0u);
        EXPECT_EQ(shown->Pixel(right + 1, bottom), 0u);
    }
    if (place.y > 0) {
        EXPECT_EQ(shown->Pixel(place.x, place.y - 1), 0u);
        EXPECT_EQ(shown->Pixel(right, bottom + 1), 0u);
    }
}

TEST_F(WindowDisplayTest, KeysArriveInOrderAndCloseStaysSet) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = 0;
    // One text event with two characters has to come out as two keys.
    std::strcpy(text.text.text, "a?");
    SDL_Event enter{};
    enter.type = SDL_KEYDOWN;
    enter.key.keysym.sym = SDLK_RETURN;
    // Copied from enter, so the event type is already a key press and only the key and modifier
    // change.
    SDL_Event ctrl_c = enter;
    ctrl_c.key.keysym.sym = SDLK_c;
    ctrl_c.key.keysym.mod = KMOD_LCTRL;
    SDL_Event f11 = enter;
    f11.key.keysym.sym = SDLK_F11;
    for (SDL_Event* event : {&text, &enter, &f11, &ctrl_c})
        ASSERT_EQ(SDL_PushEvent(event), 1) << SDL_GetError();

    pc::WindowEvents events = window_->PollEvents();
    // F11 is missing on purpose: it switches to full screen and is not passed on as a key. The
    // others keep the order in which they were pushed.
    const std::vector<pc::WindowKey> expected = {
        *pc::KeyForCharacter('a'), *pc::KeyForCharacter('?'), *pc::KeyFromName("Enter"),
        *pc::KeyFromName("Ctrl-C")};
    EXPECT_EQ(events.keys, expected);
    EXPECT_FALSE(events.closed);
    EXPECT_TRUE(window_->fullscreen());

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1) << SDL_GetError();
    EXPECT_TRUE(window_->PollEvents().closed);
    // No second quit event was pushed, so this shows that the closed state is remembered and not
    // reported just once.
    EXPECT_TRUE(window_->PollEvents().closed);
    EXPECT_TRUE(window_->closed());
}

TEST(WindowDisplayOffline, FailsWithOneLineWhenThereIsNoDisplay) {
    const struct {
        const char* driver;
        const char* display;
    } cases[] = {{nullptr, nullptr}, {nullptr, ":31999"}, {"x11", ":31999"}};
    for (const auto& c : cases) {
        ScopedEnvironment driver("SDL_VIDEODRIVER", c.driver);
        ScopedEnvironment display("DISPLAY", c.display);
        // Without these two SDL could find a Wayland session on the developer's desktop and open a
        // window after all.
        ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
        std::string error;
        EXPECT_FALSE(pc::WindowDisplay::Open("kes window test", &error))
            << (c.driver ? c.driver : "any driver") << ", DISPLAY "
            << (c.display ? c.display : "unset");
        // rfind from position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(error.rfind("cannot open a window: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(WindowDisplayOffline, SdlKeysMapToBiosKeys) {
    // An empty key means the press gives no keystroke by itself. SDL sends a text event for
    // letters and the space as well, so mapping their key presses would enter them twice. With
    // Ctrl held a letter gives its control code: Z is the 26th letter, hence 0x1A, with the scan
    // code of plain z.
    const struct {
        int32_t keycode;
        uint16_t modifiers;
        std::optional<pc::KeyStroke> key;
    } cases[] = {
        {SDLK_RETURN, 0, pc::KeyFromName("Enter")},
        {SDLK_KP_ENTER, 0, pc::KeyFromName("Enter")},
        {SDLK_ESCAPE, 0, pc::KeyFromName("Esc")},
        {SDLK_TAB, 0, pc::KeyFromName("Tab")},
        {SDLK_BACKSPACE, 0, pc::KeyFromName("Backspace")},
        {SDLK_F1, 0, pc::KeyFromName("F1")},
        {SDLK_F10, KMOD_LSHIFT, pc::KeyFromName("F10")},
        {SDLK_UP, 0, pc::KeyFromName("Up")},
        {SDLK_LEFT, 0, pc::KeyFromName("Left")},
        {SDLK_c, KMOD_RCTRL, pc::KeyFromName("Ctrl-C")},
        {SDLK_z, KMOD_LCTRL, pc::KeyStroke{0x1A, pc::KeyForCharacter('z')->scan}},
        {SDLK_a, 0, std::nullopt},     // arrives as text input
        {SDLK_SPACE, 0, std::nullopt}, // likewise
        {SDLK_F11, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::KeyForSdlKey(c.keycode, c.modifiers), c.key) << "keycode " << c.keycode;
}

// The largest 4:3 area is found first, then its width is cut to a whole multiple of the raster's.
// In 1000x600 that area is 800x600; 800 / 320 allows two steps, so 640x480, centred at 180, 60. A
// window too small for one step keeps the plain fit: 300x200 gives 266x199.
TEST(WindowDisplayOffline, PictureIsLetterboxedAt4By3WithWholeWidthSteps) {
    const struct {
        int raster_width;
        int output_width;
        int output_height;
        pc::PictureRect expected;
    } cases[] = {
        {320, 1280, 960, {0, 0, 1280, 960}},     {320, 1000, 600, {180, 60, 640, 480}},
        {640, 1280, 1024, {0, 32, 1280, 960}},   {720, 1280, 960, {280, 210, 720, 540}},
        {320, 1919, 1080, {319, 60, 1280, 960}}, {320, 300, 200, {17, 0, 266, 199}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pc::PlacePicture(c.raster_width, c.output_width, c.output_height), c.expected)
            << c.raster_width << " in " << c.output_width << "x" << c.output_height;
    }
}

} // namespace
