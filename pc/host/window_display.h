// A host window that shows the emulated screen, through SDL2 (video subsystem only).
//
// The picture is the adapter's raster (see text_rasterizer.h) shown at 4:3, letterboxed in black.
// It stays sharp at any window size: textures are scaled nearest-neighbour, and whenever the
// window is at least one raster wide the picture's width is a whole multiple of the raster's, so
// every column of a glyph is equally wide; the height is then three quarters of that width, which
// repeats the rows of a 200-line raster 1.2 times per width step (unevenly by at most one pixel).
// Alt+Enter and F11 toggle desktop full screen; those keys never reach the program.
//
// SDL's own signal handlers are turned off, so Ctrl-C in the host terminal stays with the code
// that owns the terminal, and the video subsystem is started and stopped on its own, leaving
// audio to whoever uses it.
#pragma once

#include "pc/capture/rgb_image.h"
#include "pc/capture/rom_font.h"
#include "pc/chips/keys.h"
#include "pc/chips/text_screen.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace pc {

// The BIOS keyboard word of a key typed in the window: scan code high, character low.
using WindowKey = KeyStroke;

struct WindowEvents {
    std::vector<WindowKey> keys; // in the order typed
    bool closed = false;         // the window has been closed (stays set)
};

// The key an SDL key press types by itself: named keys (Enter, Esc, Tab, Backspace, F1-F10, the
// arrows and editing keys) and Ctrl with a letter. Nothing for printable characters, which
// arrive as text input and are mapped with KeyForCharacter, so the host's layout decides them.
std::optional<WindowKey> KeyForSdlKey(int32_t keycode, uint16_t modifiers);

struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureRect&) const = default;
};

// Where a raster `raster_width` pixels wide goes in a drawable area of the given size.
PictureRect PlacePicture(int raster_width, int output_width, int output_height);

class WindowDisplay {
  public:
    // Loads the font and opens the window. Nothing, with one line in `error`, when there is no
    // font or no display to open a window on.
    static std::unique_ptr<WindowDisplay> Open(const std::string& title, std::string* error);
    ~WindowDisplay();
    WindowDisplay(const WindowDisplay&) = delete;
    WindowDisplay& operator=(const WindowDisplay&) = delete;

    // Draws the screen; `blink_on` is the phase of both the blinking characters and the cursor.
    void Show(const TextScreen& screen, bool blink_on);
    // Takes the window's pending events: the keys typed since the last call, and the close.
    WindowEvents PollEvents();

    void ToggleFullscreen();
    bool fullscreen() const { return fullscreen_; }
    bool closed() const { return closed_; }

    // Draws the last picture again and reads back the whole drawable area (what Show puts on
    // the screen), for tests and screenshots.
    std::optional<RgbImage> ReadBack(std::string* error);

  private:
    WindowDisplay(RomFont font, SDL_Window* window, SDL_Renderer* renderer);
    bool Upload();
    void Draw();
    void Present();

    RomFont font_;
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    int texture_height_ = 0;
    RgbImage frame_;   // the picture shown
    RgbImage scratch_; // the next one, drawn here first to see whether anything changed
    bool fullscreen_ = false;
    bool closed_ = false;
};

} // namespace pc
