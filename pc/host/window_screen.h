// The `window` display: the emulated screen in a window of its own, from the start.
//
// Console text also goes to standard output. Keys typed in the window reach the keyboard;
// closing the window is a Ctrl-Break to the program, so it ends through its exit chain.
#pragma once

#include "pc/board/display.h"
#include "pc/host/window_display.h"

#include <memory>
#include <string>

namespace pc {

class WindowScreen final : public Display {
  public:
    // Null, with `error` set, when no window can be opened.
    static std::unique_ptr<WindowScreen> Open(const std::string& title, std::string* error);

    void ConsoleText(std::string_view bytes) override;
    void Offer(const TextScreen& screen, MachineTime shown_at) override;
    void CollectKeys(std::vector<KeyStroke>& keys) override;
    bool HasKeySource() const override { return !closed_; }
    bool Closed() const override { return closed_; }
    void Finish() override;

  private:
    explicit WindowScreen(std::unique_ptr<WindowDisplay> window) : window_(std::move(window)) {}
    std::unique_ptr<WindowDisplay> window_;
    bool closed_ = false;
};

} // namespace pc
