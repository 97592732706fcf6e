// What the host sees of the machine: the display chosen by KESPC_DISPLAY.
//
// The machine's state never depends on the display. The machine hands every display the text
// the program writes to the DOS console (which has already gone through the BIOS teletype into
// video memory), tells it when the program first sets a video mode, hands it every screen the
// program makes at the machine time it was made, and, whenever the pacer lets the machine yield
// to the host, tells it which machine time the host should be showing. Which screen is shown
// then, and how often the host draws, is the display's business (the host's presenter).
#pragma once

#include "pc/bus/machine_time.h"
#include "pc/chips/keys.h"
#include "pc/chips/text_screen.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace pc {

class Display {
  public:
    virtual ~Display() = default;
    // Text the program wrote to the DOS console, as bytes (CR LF line ends).
    virtual void ConsoleText(std::string_view bytes) = 0;
    // The program set a video mode (BIOS function 00h).
    virtual void VideoModeSet() {}
    // The visible screen changed at machine time `when`. `screen` is only valid during the call.
    virtual void ScreenChanged(MachineTime when, const TextScreen& screen) {
        (void)when;
        (void)screen;
    }
    // The machine yields to the host: the host should now show the picture of machine time
    // `shown_at` (the pacer keeps it in step with the sound being heard).
    virtual void Present(MachineTime shown_at) { (void)shown_at; }
    // Draws `screen` now, as the picture of `shown_at`. Called by the host's presenter, which
    // picks the screen; the machine never calls it.
    virtual void Offer(const TextScreen& screen, MachineTime shown_at) {
        (void)screen;
        (void)shown_at;
    }
    // The program uses the BIOS keyboard: a terminal starts delivering single keystrokes. True
    // once nothing more is to be done, so the display is not told again.
    virtual bool KeyboardWanted() { return true; }
    // Keys typed on the host since the last call.
    virtual void CollectKeys(std::vector<KeyStroke>& keys) { (void)keys; }
    // Waits on the host for `nanoseconds` or until keys are typed, whichever comes first (a
    // signal may end it early too). Unable when this display cannot wait so: the machine then
    // waits in short steps, looking for keys between them.
    enum class InputWait : uint8_t { Unable, Waited, KeysWaiting };
    virtual InputWait WaitForInput(int64_t nanoseconds) {
        (void)nanoseconds;
        return InputWait::Unable;
    }
    // True while the host can still type keys (a terminal or a window).
    virtual bool HasKeySource() const { return false; }
    // The user closed the display (the window): the program is to end.
    virtual bool Closed() const { return false; }
    // Puts the host back as it was; prints what must stay in the scrollback.
    virtual void Finish() = 0;
};

} // namespace pc
