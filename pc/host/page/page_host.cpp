#include "pc/host/page/page_host.h"

#include "pc/board/pacer.h"
#include "pc/host/page/page_bridge.h"
#include "pc/host/page/page_screen.h"
#include "pc/host/page/page_sound.h"
#include "pc/host/presenter.h"

namespace pc {
namespace {

// A page's timers end a few milliseconds late, and the worklet's reports come every 12 ms or
// so; the machine may run this far ahead, so it never wakes behind the clock.
constexpr Duration kLeadBeforeWaiting = Duration::Milliseconds(20);

} // namespace

PageHost::PageHost() {
    SetHostWait(page::Wait, kLeadBeforeWaiting);
}

PageHost::~PageHost() {
    SetHostWait(nullptr);
}

std::unique_ptr<Display> PageHost::OpenTerminal(bool (*)(), const TermOptions&,
                                                std::string* error) {
    *error = "a web page has no terminal; use window or none";
    return nullptr;
}

std::unique_ptr<Display> PageHost::OpenWindow(const std::string&, std::string* error) {
    std::unique_ptr<Display> screen = PageScreen::Open(error);
    if (!screen)
        return nullptr;
    return std::make_unique<Presenter>(std::move(screen));
}

std::unique_ptr<SoundDevice> PageHost::OpenSoundDevice(MachineTime now, SoundDeviceNeed,
                                                       std::string*) {
    return std::make_unique<PageSound>(now);
}

} // namespace pc
