/*
 * Opens the desktop window and the sound device behind the Display and SoundDevice interfaces. The
 * Presenter takes ownership of the opened window, and a sound device that is merely optional is
 * opened with standard error silenced.
 */
#include "pc/host/desktop_host.h"

#include "pc/host/host_audio.h"
#include "pc/host/presenter.h"
#include "pc/host/window_screen.h"

#include <fcntl.h>
#include <unistd.h>

namespace pc {
namespace {

// Points standard error at /dev/null for its lifetime, and back where it was after.
class QuietStandardError {
  public:
    // Descriptor 2 belongs to the whole process, so other threads' messages are lost meanwhile
    // too.
    QuietStandardError() : saved_(dup(2)), null_device_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {
        if (saved_ >= 0 && null_device_ >= 0)
            dup2(null_device_, 2);
    }
    ~QuietStandardError() {
        // Either call in the constructor can fail alone, so each descriptor is checked separately.
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
        if (null_device_ >= 0)
            close(null_device_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_;
    int null_device_;
};

} // namespace

std::unique_ptr<Display> DesktopHost::OpenWindow(const std::string& title, std::string* error) {
    std::unique_ptr<Display> window = WindowScreen::Open(title, error);
    if (!window)
        return nullptr;
    return std::make_unique<Presenter>(std::move(window));
}

std::unique_ptr<SoundDevice> DesktopHost::OpenSoundDevice(MachineTime now, SoundDeviceNeed need,
                                                          std::string* error) {
    if (need == SoundDeviceNeed::IfPresent) {
        // Lives until Open() has returned; the reason for a failure still reaches the caller
        // through `error`.
        QuietStandardError quiet;
        return HostAudio::Open(now, error);
    }
    return HostAudio::Open(now, error);
}

} // namespace pc
