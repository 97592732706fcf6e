/*
 * Opens an SDL window, turns a text screen into an RGB picture on a texture, and turns SDL events
 * into BIOS keystrokes. Open does every step that can fail, and the constructor only takes over
 * what it made. Show rasterizes into scratch_, swaps it with frame_ when the picture differs, and
 * passes it through Upload, Draw and Present. PollEvents, ToggleFullscreen and ReadBack repeat
 * Draw and Present from the texture, so none of them needs the text screen again.
 */
#include "pc/host/window_display.h"

#include "pc/capture/text_rasterizer.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace pc {
namespace {

// Character 0 marks a key that is known by its scan code alone. KeyForSdlKey picks these by
// position, so the order here must match its cases.
constexpr KeyStroke kEditingKey[] = {
    {0, 0x47}, // Home
    {0, 0x4F}, // End
    {0, 0x49}, // Page Up
    {0, 0x51}, // Page Down
    {0, 0x52}, // Insert
    {0, 0x53}, // Delete
};
// Shift+Tab keeps Tab's scan code, but its character is 0 instead of 9.
constexpr KeyStroke kShiftTab{0, 0x0F};

// 4:3 sizes to open at, largest first: 4x and 2x the colour rasters' widths, then smaller.
constexpr struct {
    int width;
    int height;
} kWindowSizes[] = {{1280, 960}, {960, 720}, {640, 480}};

std::optional<KeyStroke> Named(const char* name) {
    return KeyFromName(name);
}

// A variable that is set but empty counts as unset.
bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != 0;
}

} // namespace

// Named keys are matched before Ctrl with a letter, and among them only Tab looks at a modifier:
// Ctrl+Home gives the same keystroke as Home.
std::optional<WindowKey> KeyForSdlKey(int32_t keycode, uint16_t modifiers) {
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    // SDL numbers F1 to F10 consecutively, so the distance from F1 gives the name: SDLK_F3 is 2
    // away and becomes "F3".
    if (keycode >= SDLK_F1 && keycode <= SDLK_F10)
        return Named(("F" + std::to_string(keycode - SDLK_F1 + 1)).c_str());
    switch (keycode) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return Named("Enter");
    case SDLK_ESCAPE:
        return Named("Esc");
    case SDLK_TAB:
        return shift ? kShiftTab : Named("Tab");
    case SDLK_BACKSPACE:
        return Named("Backspace");
    case SDLK_UP:
        return Named("Up");
    case SDLK_DOWN:
        return Named("Down");
    case SDLK_LEFT:
        return Named("Left");
    case SDLK_RIGHT:
        return Named("Right");
    case SDLK_HOME:
        return kEditingKey[0];
    case SDLK_END:
        return kEditingKey[1];
    case SDLK_PAGEUP:
        return kEditingKey[2];
    case SDLK_PAGEDOWN:
        return kEditingKey[3];
    case SDLK_INSERT:
        return kEditingKey[4];
    case SDLK_DELETE:
        return kEditingKey[5];
    default:
        break;
    }
    // Ctrl with a letter types the control character on the letter's key; the host sends no
    // text input for it.
    if (ctrl && !alt && keycode >= SDLK_a && keycode <= SDLK_z) {
        // Ctrl+C gives letter 'c', hence character 3, paired with the scan code that a plain 'c'
        // has.
        const char letter = static_cast<char>('a' + (keycode - SDLK_a));
        const std::optional<KeyStroke> plain = KeyForCharacter(letter);
        return KeyStroke{static_cast<uint8_t>(letter - 'a' + 1), plain->scan};
    }
    return std::nullopt;
}

// Takes the widest 4:3 picture that fits, rounds its width down to a multiple of the raster's and
// centres it. A 320-wide raster in 1000x700 starts from min(1000, 933) = 933, drops to 640, and
// becomes 640x480 at (180, 110).
PictureRect PlacePicture(int raster_width, int output_width, int output_height) {
    int width = std::min(output_width, output_height * 4 / 3);
    // An area narrower than the raster skips the rounding, which would otherwise bring the width
    // down to 0.
    if (raster_width > 0 && width >= raster_width)
        width -= width % raster_width;
    // Keeps the picture at least one pixel each way, even when the drawable area is empty.
    width = std::max(width, 1);
    const int height = std::max(width * 3 / 4, 1);
    return PictureRect{(output_width - width) / 2, (output_height - height) / 2, width, height};
}

// Each failure after the video subsystem has started must undo what was made so far, in reverse
// order, because no WindowDisplay exists yet whose destructor could do it. The font comes first,
// since its failure leaves nothing to undo.
std::unique_ptr<WindowDisplay> WindowDisplay::Open(const std::string& title, std::string* error) {
    std::optional<RomFont> font = LoadRomFont(error);
    if (!font)
        return nullptr;
    // SDL falls back to drivers that draw into memory when no display answers; a window that
    // nobody sees is a failure here, unless the user picked such a driver with SDL_VIDEODRIVER.
    const bool driver_chosen = IsSet("SDL_VIDEODRIVER");
    if (!driver_chosen && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        *error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)";
        return nullptr;
    }
    // With only an X display, trying the other drivers could only end in one of those, after
    // their own complaints on standard error.
    const bool x11_only = !driver_chosen && !IsSet("WAYLAND_DISPLAY");
    if (x11_only)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    // The hint is process-wide and matters only while SDL picks its driver, so it is taken back
    // whether or not the start succeeded.
    if (x11_only)
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (!started) {
        *error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    // SDL can report success with a driver that shows nothing, so the driver it settled on is
    // checked as well.
    const std::string_view driver = SDL_GetCurrentVideoDriver();
    if (!driver_chosen && (driver == "offscreen" || driver == "dummy")) {
        const char* display = std::getenv("DISPLAY");
        *error = std::string("cannot open a window: no display answers") +
                 (display && *display ? std::string(" at DISPLAY=") + display : "");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // The smallest size stands when the display's bounds cannot be read or no listed size fits.
    int width = kWindowSizes[std::size(kWindowSizes) - 1].width;
    int height = kWindowSizes[std::size(kWindowSizes) - 1].height;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        // The first fit is the largest because the table runs downwards: a usable area of 1366x728
        // is too low for 1280x960 and gets 960x720.
        for (const auto& size : kWindowSizes) {
            if (size.width <= usable.w && size.height <= usable.h) {
                width = size.width;
                height = size.height;
                break;
            }
        }
    }
    // With high DPI allowed, the drawable area may have more pixels than the window's size says,
    // which is why Draw asks the renderer for its output size.
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                         height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        *error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // No vsync: Show runs on the machine's thread and must not wait for the host's frame.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) {
        *error = std::string("cannot draw in the window: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // Printable characters reach PollEvents only as text input events, so these must be on before
    // the first poll.
    SDL_StartTextInput();
    return std::unique_ptr<WindowDisplay>(new WindowDisplay(std::move(*font), window, renderer));
}

// There is no texture yet, so this paints the window black until the first Show.
WindowDisplay::WindowDisplay(RomFont font, SDL_Window* window, SDL_Renderer* renderer)
    : font_(std::move(font)), window_(window), renderer_(renderer) {
    Draw();
    Present();
}

// The texture goes before the renderer, which would free it too and leave a dead pointer to
// destroy; the renderer goes before its window.
WindowDisplay::~WindowDisplay() {
    if (texture_ != nullptr)
        SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowDisplay::Show(const TextScreen& screen, bool blink_on) {
    RasterizeText(font_, screen, BlinkPhase{blink_on, blink_on}, scratch_);
    // An unchanged picture costs no upload or redraw. A missing texture defeats the shortcut, so a
    // picture whose texture could not be created is tried again on the next call.
    if (scratch_.width == frame_.width && scratch_.height == frame_.height &&
        scratch_.pixels == frame_.pixels && texture_ != nullptr)
        return;
    // Swapping avoids copying the pixels; the old picture's buffer becomes the next scratch.
    std::swap(scratch_, frame_);
    if (!Upload())
        return;
    Draw();
    Present();
}

// Keeps one texture for as long as the raster size stays the same. If a new one cannot be created,
// texture_ ends up null, and Draw then leaves the window black.
bool WindowDisplay::Upload() {
    if (texture_ == nullptr || texture_width_ != frame_.width || texture_height_ != frame_.height) {
        if (texture_ != nullptr)
            SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                     frame_.width, frame_.height);
        if (texture_ == nullptr)
            return false;
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
        texture_width_ = frame_.width;
        texture_height_ = frame_.height;
    }
    // The last argument is the length of a row in bytes, three per pixel: 1920 for a picture 640
    // wide.
    return SDL_UpdateTexture(texture_, nullptr, frame_.pixels.data(), frame_.width * 3) == 0;
}

// Fills the back buffer without showing it, so ReadBack can read it before Present. The whole area
// is cleared each time, because its contents are not kept after a present and the letterbox bars
// need their black.
void WindowDisplay::Draw() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (texture_ == nullptr)
        return;
    int output_width = 0;
    int output_height = 0;
    SDL_GetRendererOutputSize(renderer_, &output_width, &output_height);
    const PictureRect place = PlacePicture(texture_width_, output_width, output_height);
    const SDL_Rect target{place.x, place.y, place.width, place.height};
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
}

void WindowDisplay::Present() {
    SDL_RenderPresent(renderer_);
}

// Empties SDL's queue in one call. Several expose or resize events lead to a single redraw after
// the loop.
WindowEvents WindowDisplay::PollEvents() {
    WindowEvents events;
    bool redraw = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != SDL_GetWindowID(window_))
                break;
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                closed_ = true;
            else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                redraw = true;
            break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            // Tested before KeyForSdlKey, which would otherwise type Enter for Alt+Enter.
            if (key.sym == SDLK_F11 || (key.sym == SDLK_RETURN && (key.mod & KMOD_ALT))) {
                // Auto-repeat is swallowed without toggling, so holding the key down switches only
                // once.
                if (!event.key.repeat)
                    ToggleFullscreen();
                break;
            }
            if (std::optional<WindowKey> typed = KeyForSdlKey(key.sym, key.mod))
                events.keys.push_back(*typed);
            break;
        }
        case SDL_TEXTINPUT:
            // One event may carry several characters; each byte is looked up by itself, and one
            // without a keystroke adds nothing.
            for (const char* c = event.text.text; *c != 0; ++c) {
                if (std::optional<KeyStroke> typed = KeyForCharacter(*c))
                    events.keys.push_back(*typed);
            }
            break;
        default:
            break;
        }
    }
    if (redraw) {
        Draw();
        Present();
    }
    events.closed = closed_;
    return events;
}

// The flag flips only when SDL accepts the change, so it keeps matching the window. The redraw
// fits the picture to the new size.
void WindowDisplay::ToggleFullscreen() {
    const Uint32 flags = fullscreen_ ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(window_, flags) == 0)
        fullscreen_ = !fullscreen_;
    Draw();
    Present();
}

// The pixels must be read between Draw and Present, since the back buffer is undefined once
// presented. The image has the drawable area's size, black bars included, not the raster's.
std::optional<RgbImage> WindowDisplay::ReadBack(std::string* error) {
    Draw();
    RgbImage image;
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    image.Resize(width, height);
    const int status = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24,
                                            image.pixels.data(), width * 3);
    Present();
    if (status != 0) {
        *error = std::string("cannot read the window back: ") + SDL_GetError();
        return std::nullopt;
    }
    return image;
}

} // namespace pc

// The host's desktop bus library keeps a small allocation to the end of the process once a window
// has been opened; it is not ours to free, so a leak-checking build does not report it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
