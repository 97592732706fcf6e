// A host with a terminal and no window or sound device, for programs that need neither (they
// then carry no window or sound library).
#pragma once

#include "pc/board/host_edges.h"

namespace pc {

class TerminalHost : public HostEdges {
  public:
    bool OutputIsTerminal() const override;
    std::unique_ptr<Display> OpenTerminal(bool (*on_interrupt)(), const TermOptions& options,
                                          std::string* error) override;
    void SetEndingHook(bool (*hook)(int signal_number)) override;
    std::unique_ptr<Display> OpenWindow(const std::string& title, std::string* error) override;
    std::unique_ptr<SoundDevice> OpenSoundDevice(MachineTime now, SoundDeviceNeed need,
                                                 std::string* error) override;
};

} // namespace pc
