// The host's terminal: raw keyboard input, the alternate screen, its size, and the promise to
// give it back as it was found.
//
// Whatever ends the process (a return from main, exit(), a fatal signal, a crash), the terminal
// is restored: the saved attributes are set again, the palette entries the screen was shown in
// are put back, the alternate screen is left, the cursor is shown and the colours are reset. The
// signal handlers do this with write() and tcsetattr() only, from state saved before anything
// was changed, then hand the signal on to the action that was in place before (normally the
// default, so the exit status is the signal's).
//
// Raw input keeps ISIG: Ctrl-C and Ctrl-\ still raise SIGINT and SIGQUIT, so a run can always be
// stopped from the keyboard, and Ctrl-Z still suspends it. On Ctrl-Z the terminal is given back
// as it was found before the process stops (its palette too); after SIGCONT (also after a SIGSTOP,
// which cannot be caught) the owner sees TakeContinued() and takes the terminal again with
// TakeBack(). Ctrl-S and Ctrl-Q reach the program as keys. An interrupt hook lets the owner take
// SIGINT itself.
//
// Text kept for the scrollback is printed after the alternate screen is left for good, by the
// owner's Restore() or by a signal handler, whichever comes first.
//
// One HostTerminal at a time: the signal handlers need one process-wide copy of the saved state.
#pragma once

#include "pc/host/term_replies.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

namespace pc {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
    int pixel_width = 0; // 0 when the terminal does not say
    int pixel_height = 0;
};

class HostTerminal {
  public:
    // Runs inside the SIGINT handler, so it may only do async-signal-safe things (set a flag).
    // Returning true keeps the program running; false restores the terminal and lets the signal
    // take its course.
    using InterruptHook = bool (*)();
    // Runs inside the handler of SIGTERM, SIGHUP and SIGQUIT, with the same limits. Returning true
    // means the owner ends the program itself in a moment, putting the terminal back on its way
    // out; false restores the terminal and lets the signal take its course.
    using EndingHook = bool (*)(int signal_number);

    explicit HostTerminal(int input_fd = 0, int output_fd = 1);
    ~HostTerminal();
    HostTerminal(const HostTerminal&) = delete;
    HostTerminal& operator=(const HostTerminal&) = delete;

    static bool IsTerminal(int fd);
    bool input_is_terminal() const { return input_is_terminal_; }
    bool output_is_terminal() const { return output_is_terminal_; }

    // No line editing, no echo, no CR to LF translation, reads that never block. False when the
    // input is not a terminal or refuses the change.
    bool EnterRawInput();
    // Switches the output to the alternate screen and hides the cursor. False when the output is
    // not a terminal.
    bool EnterAlternateScreen();
    // Back to the normal screen with the cursor shown, colours reset and the palette put back;
    // raw input stays.
    void LeaveAlternateScreen();
    // The palette the alternate screen is shown in: `setting` is sent whenever the screen is
    // taken (EnterAlternateScreen, TakeBack), `restoring` whenever the terminal is given back (the
    // end, a signal, a crash, a stop). Call before EnterAlternateScreen; `restoring` is at most
    // kLongestPaletteRestoring bytes.
    static constexpr size_t kLongestPaletteRestoring = 1024;
    void SetScreenPalette(std::string_view setting, std::string_view restoring);

    // Sends `questions` and reads what the terminal answers until `attribute_answers`
    // device-attribute answers have come or `timeout` has passed; returns the answers in the order
    // they came (term_replies.h). Keys typed meanwhile are kept for ReadInput, and answers that
    // come after the time are taken out of the input. During the wait the input neither echoes
    // nor waits for whole lines. Empty, asking nothing, when input or output is not a terminal.
    std::string Ask(std::string_view questions, int attribute_answers,
                    std::chrono::milliseconds timeout);

    std::optional<TerminalSize> Size() const;
    // True once for every change of size (SIGWINCH) since the last call.
    bool TakeResize();
    // True once after the process was stopped and continued.
    bool TakeContinued();
    // Takes the terminal again as it was before the stop (raw input, the alternate screen with
    // the cursor hidden). False, changing nothing, while the process is in the background.
    bool TakeBack();
    // Appends text to print once the alternate screen is left for good.
    void KeepForScrollback(std::string_view bytes);

    // Reads the bytes waiting on the input, up to `capacity`; never blocks. 0 when none.
    size_t ReadInput(uint8_t* buffer, size_t capacity);
    // Waits until input is waiting or the time has passed; a signal (a resize) ends the wait
    // early. True when input is waiting.
    bool WaitForInput(std::chrono::nanoseconds timeout);

    // Writes all of `bytes`, waiting for the terminal as needed. False when the output failed
    // (the terminal hung up).
    bool Write(std::string_view bytes);

    void SetInterruptHook(InterruptHook hook);
    // Process-wide, like the saved state the handlers use.
    static void SetEndingHook(EndingHook hook);

    // Puts everything back and removes the signal handlers. Safe to call more than once.
    void Restore();

  private:
    void InstallHandlers();
    bool IsForeground() const;
    bool SetPalette();
    bool InputWaiting(std::chrono::milliseconds timeout) const;

    int input_fd_;
    int output_fd_;
    bool input_is_terminal_;
    bool output_is_terminal_;
    bool handlers_installed_ = false;
    bool raw_entered_ = false;
    bool screen_entered_ = false;
    termios raw_attributes_{};
    std::string palette_setting_;
    // Answers still to come after Ask's time ran out, and the keys read while telling them apart.
    TerminalReplies replies_;
    int late_answers_ = 0;
    std::string pending_keys_;
};

} // namespace pc
