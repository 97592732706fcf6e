// The `term` display: the emulated screen in the host terminal's alternate screen.
//
// Until the program first sets a video mode its console text goes straight to the terminal. From
// then on the alternate screen shows video memory, redrawn where it changed, as characters or as
// a picture (term_renderer.h), and the console text is kept; at the end the terminal is put back
// exactly as it was and the kept text is printed, so it stays in the scrollback, also when a
// signal ends the run. Keys typed in the terminal reach the keyboard once the program uses the
// BIOS keyboard. After a stop (Ctrl-Z) and continue the terminal is taken again and redrawn.
// In sixteen colours the terminal's palette shows the adapter's colours where it takes the change
// (term_palette.h), and has its own back whenever the screen is left.
#pragma once

#include "pc/board/display.h"
#include "pc/board/term_options.h"
#include "pc/capture/rom_font.h"
#include "pc/chips/keys.h"
#include "pc/host/host_terminal.h"
#include "pc/host/term_colors.h"
#include "pc/host/term_renderer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pc {

// The colours to use: the setting, or else what the terminal's variables say (term_colors.h).
ColorMode ChooseColorMode(TermColors setting, const EnvironmentLookup& variable);

class TermDisplay final : public Display {
  public:
    // `on_interrupt` runs in the SIGINT handler: the machine takes it as Ctrl-Break.
    TermDisplay(HostTerminal::InterruptHook on_interrupt, const TermOptions& options);
    ~TermDisplay() override;

    void ConsoleText(std::string_view bytes) override;
    void VideoModeSet() override;
    void Offer(const TextScreen& screen, MachineTime shown_at) override;
    bool KeyboardWanted() override;
    void CollectKeys(std::vector<KeyStroke>& keys) override;
    InputWait WaitForInput(int64_t nanoseconds) override;
    bool HasKeySource() const override { return terminal_.input_is_terminal(); }
    void Finish() override;

  private:
    // After a stop and continue: false while the terminal is not ours again.
    bool TerminalIsOurs();

    HostTerminal terminal_;
    std::optional<RomFont> font_;
    ColorMode color_mode_ = ColorMode::Basic16;
    std::unique_ptr<TermRenderer> renderer_;
    std::optional<TerminalSize> size_;
    TerminalKeyDecoder decoder_;
    bool showing_screen_ = false;
    bool palette_prepared_ = false;
    bool raw_input_ = false;
    bool finished_ = false;
    bool waiting_to_take_back_ = false;
    // The terminal turns LF into CR LF itself, so the console's CR LF is sent as LF.
    bool terminal_adds_cr_ = false;
    bool pending_cr_ = false;
    int64_t partial_since_ns_ = -1;
    // The last wait for input ended with none waiting.
    bool input_known_empty_ = false;
};

} // namespace pc
