// The host a web page gives the machine: the canvas as its window, the page's audio output as
// its sound device, the page's keys; no terminal.
//
// The page's main thread may never block, so the host has the real pacer wait by handing the
// page its event loop (page_bridge.h) instead of sleeping.
#pragma once

#include "pc/board/host_edges.h"

namespace pc {

class PageHost final : public HostEdges {
  public:
    PageHost();
    ~PageHost() override;

    bool OutputIsTerminal() const override { return false; }
    std::unique_ptr<Display> OpenTerminal(bool (*on_interrupt)(), const TermOptions& options,
                                          std::string* error) override;
    std::unique_ptr<Display> OpenWindow(const std::string& title, std::string* error) override;
    void SetEndingHook(bool (*)(int)) override {}
    std::unique_ptr<SoundDevice> OpenSoundDevice(MachineTime now, SoundDeviceNeed need,
                                                 std::string* error) override;
};

} // namespace pc
