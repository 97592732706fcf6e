// The whole host: the terminal, a window and the sound device.
#pragma once

#include "pc/host/terminal_host.h"

namespace pc {

class DesktopHost final : public TerminalHost {
  public:
    std::unique_ptr<Display> OpenWindow(const std::string& title, std::string* error) override;
    std::unique_ptr<SoundDevice> OpenSoundDevice(MachineTime now, SoundDeviceNeed need,
                                                 std::string* error) override;
};

} // namespace pc
