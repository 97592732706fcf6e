/*
 * Answers the host interface with the terminal classes alone: terminal requests are forwarded to
 * HostTerminal or wrapped in a display, while window and sound requests are refused with a message
 * and a null result.
 */
#include "pc/host/terminal_host.h"

#include "pc/host/host_terminal.h"
#include "pc/host/presenter.h"
#include "pc/host/term_display.h"

namespace pc {

bool TerminalHost::OutputIsTerminal() const {
    return HostTerminal::IsTerminal(1);
}

std::unique_ptr<Display> TerminalHost::OpenTerminal(bool (*on_interrupt)(),
                                                    const TermOptions& options, std::string*) {
    // The Presenter takes ownership of the TermDisplay it wraps.
    return std::make_unique<Presenter>(std::make_unique<TermDisplay>(on_interrupt, options));
}

void TerminalHost::SetEndingHook(bool (*hook)(int signal_number)) {
    HostTerminal::SetEndingHook(hook);
}

// Writes the message unconditionally, so `error` must not be null; the same holds for
// OpenSoundDevice.
std::unique_ptr<Display> TerminalHost::OpenWindow(const std::string&, std::string* error) {
    *error = "this program has no window; use term or none";
    return nullptr;
}

std::unique_ptr<SoundDevice> TerminalHost::OpenSoundDevice(MachineTime, SoundDeviceNeed,
                                                           std::string* error) {
    *error = "this program has no sound device";
    return nullptr;
}

} // namespace pc
