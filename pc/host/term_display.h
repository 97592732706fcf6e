// The `term` display: the emulated screen in the host terminal's alternate screen.
//
// Until the program first sets a video mode its console text goes straight to the terminal. From
// then on the alternate screen shows video memory, redrawn where it changed, and the console text
// is kept; at the end the terminal is put back exactly as it was and the kept text is printed, so
// it stays in the scrollback. Keys typed in the terminal reach the keyboard once the program uses
// the BIOS keyboard.
#pragma once

#include "pc/board/display.h"
#include "pc/host/host_terminal.h"
#include "pc/chips/keys.h"
#include "pc/host/term_renderer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

class TermDisplay final : public Display {
  public:
    // `on_interrupt` runs in the SIGINT handler: the machine takes it as Ctrl-Break.
    explicit TermDisplay(HostTerminal::InterruptHook on_interrupt);
    ~TermDisplay() override;

    void ConsoleText(std::string_view bytes) override;
    void VideoModeSet() override;
    void Offer(const TextScreen& screen, MachineTime shown_at) override;
    void KeyboardWanted() override;
    void CollectKeys(std::vector<KeyStroke>& keys) override;
    bool HasKeySource() const override { return terminal_.input_is_terminal(); }
    void Finish() override;

  private:
    HostTerminal terminal_;
    TermRenderer renderer_;
    TerminalKeyDecoder decoder_;
    bool showing_screen_ = false;
    bool raw_input_ = false;
    bool finished_ = false;
    int64_t partial_since_ns_ = -1;
    std::string kept_text_;
};

} // namespace pc
