/*
 * Adapts a WindowDisplay to the Display interface, sending console text to standard output and
 * passing screens and keys through until Finish destroys the window.
 */
#include "pc/host/window_screen.h"

#include "pc/board/null_display.h"

namespace pc {
std::unique_ptr<WindowScreen> WindowScreen::Open(const std::string& title, std::string* error) {
    std::unique_ptr<WindowDisplay> window = WindowDisplay::Open(title, error);
    if (!window)
        return nullptr;
    return std::unique_ptr<WindowScreen>(new WindowScreen(std::move(window)));
}

void WindowScreen::ConsoleText(std::string_view bytes) {
    WriteAll(1, bytes);
}

void WindowScreen::Offer(const TextScreen& screen, MachineTime shown_at) {
    if (!window_)
        return;
    window_->Show(screen, BlinkPhaseOn(shown_at.nanoseconds()));
}

// Appends to what other sources have put in `keys`.
void WindowScreen::CollectKeys(std::vector<KeyStroke>& keys) {
    if (!window_)
        return;
    WindowEvents events = window_->PollEvents();
    keys.insert(keys.end(), events.keys.begin(), events.keys.end());
    // Kept here as well, so Closed still answers after Finish.
    closed_ = closed_ || events.closed;
}

void WindowScreen::Finish() {
    window_.reset();
}

} // namespace pc
