// What the player shows and plays, taken in kesexport's own process as the machine hands it over:
// every screen that differs from the one before, and the samples of the card's last transfer.
#pragma once

#include "export/export_sound.h"
#include "pc/board/recorders.h"
#include "pc/capture/screen_recording.h"

#include <optional>
#include <vector>

namespace kesexport {

class PlayerCapture {
  public:
    // Puts sinks that feed this capture into `recorders` where the settings opened none. The
    // machine owns the sinks; they only hand on, so the capture must outlive the run.
    void Attach(pc::Recorders& recorders);

    void Offer(pc::MachineTime time, const pc::TextScreen& screen);
    void TransferStarted(pc::MachineTime when, const pc::AudioFormat& format);
    void SamplesPlayed(std::span<const uint8_t> bytes);

    const std::vector<pc::ScreenRecord>& screens() const { return screens_; }
    // The last transfer the card began (the movie's sound; the ones before it are the player's
    // checks of the card), as 8-bit unsigned or 16-bit signed samples. Nothing when none began.
    const std::optional<PcmSound>& last_sound() const { return sound_; }

  private:
    std::vector<pc::ScreenRecord> screens_;
    std::optional<PcmSound> sound_;
    bool flip_sign_ = false; // the card's samples are of the other signedness
};

} // namespace kesexport
