// The host's edges as the board is handed them: the terminal, the window and the sound device.
//
// Whoever starts the program gives the machine the host it has; the board decides from the
// settings which edge it wants and when, and never builds one itself. A program that needs no
// window or sound device is given a host without them, so it does not carry their libraries.
//
// The board hands its edges what the program makes (console text, every changed screen, the
// card's samples) and, when the pacer says the machine is to yield, asks the display for keys
// and tells it which picture is due. How the host shows it (which screen when, how often it
// draws, a terminal or a window) lies behind the displays the openers return.
#pragma once

#include "pc/board/display.h"
#include "pc/board/pacer.h"
#include "pc/board/term_options.h"
#include "pc/bus/machine_time.h"
#include "pc/chips/card_dsp.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// The host's sound device: it takes the card's samples and, while it plays, paces the machine
// by its sample clock.
class SoundDevice : public AudioSink, public SampleClock {
  public:
    // Waits on the host until the sound of machine time `until` has been heard.
    virtual void Drain(MachineTime until) = 0;
};

// Whether the program can do without the sound device it asks for.
enum class SoundDeviceNeed : uint8_t {
    // Asked for by name (KESPC_AUDIO=device): the reason it cannot be had is the user's to read.
    Required,
    // Taken when there is one (KESPC_AUDIO=auto): having none is normal, so the opener keeps
    // the host's audio libraries from complaining about it on standard error.
    IfPresent,
};

class HostEdges {
  public:
    virtual ~HostEdges() = default;
    // True when standard output is a terminal.
    virtual bool OutputIsTerminal() const = 0;
    // Each opener gives null, with one line in `error`, when the host cannot give it.
    // `on_interrupt` is called from the terminal's SIGINT handler.
    virtual std::unique_ptr<Display>
    OpenTerminal(bool (*on_interrupt)(), const TermOptions& options, std::string* error) = 0;
    virtual std::unique_ptr<Display> OpenWindow(const std::string& title, std::string* error) = 0;
    // `hook` runs inside the terminal's handler of SIGTERM, SIGHUP and SIGQUIT: true means the
    // program ends itself in a moment, putting the terminal back on its way out.
    virtual void SetEndingHook(bool (*hook)(int signal_number)) = 0;
    // A device whose clock stands at machine time `now`.
    virtual std::unique_ptr<SoundDevice> OpenSoundDevice(MachineTime now, SoundDeviceNeed need,
                                                         std::string* error) = 0;
};

} // namespace pc
