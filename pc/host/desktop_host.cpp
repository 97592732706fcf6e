#include "pc/host/desktop_host.h"

#include "pc/host/host_audio.h"
#include "pc/host/window_screen.h"

namespace pc {

std::unique_ptr<Display> DesktopHost::OpenWindow(const std::string& title, std::string* error) {
    return WindowScreen::Open(title, error);
}

std::unique_ptr<SoundDevice> DesktopHost::OpenSoundDevice(MachineTime now, std::string* error) {
    return HostAudio::Open(now, error);
}

} // namespace pc
