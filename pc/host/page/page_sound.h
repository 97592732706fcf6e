// The page's sound device: the card's samples through the page's audio output, at the card's
// own rate, and while it plays the sample clock the real pacer follows.
//
// The page plays stereo frames, numbered from the device's opening on. Each transfer of the
// card asks the page to play at the transfer's exact rate and maps its frames one to one onto
// device frames from the one that will be heard a run-ahead after the transfer starts, so what
// is heard is the card's samples themselves, none dropped or made up. A frame's place comes from
// the machine time the card put it out at, so a pause of the card leaves silence and nothing
// drifts. The machine may run a run-ahead beyond what is being handed to the output, which
// covers the page's event loop taking the samples late.
#pragma once

#include "pc/board/host_edges.h"
#include "pc/host/audio_ring.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class PageSound final : public SoundDevice {
  public:
    explicit PageSound(MachineTime now);

    void TransferStarted(MachineTime when, const AudioFormat& format) override;
    void SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) override;
    void TransferEnded(MachineTime when) override;

    MachineTime MachineTimeNow() override;
    MachineTime HeardTime() override;
    void Drain(MachineTime until) override;

  private:
    // The machine time of device frame `frame` (which may be fractional) on the current map.
    MachineTime TimeOf(double frame) const;
    // Hands the page every frame written so far.
    void Flush();

    // The map of device frames to machine time: frame anchor_frame_ + n is machine time
    // anchor_time_ + n * period_numerator_ / period_denominator_ ns.
    int64_t anchor_frame_ = 0;
    MachineTime anchor_time_;
    int64_t period_numerator_ = 1000000000;
    int64_t period_denominator_ = 48000;
    AudioFormat format_;
    // The left sample of a stereo frame whose right sample has not come yet.
    bool has_left_ = false;
    int16_t left_ = 0;
    AudioRing ring_;
    int64_t written_end_ = 0; // one past the last frame written
    std::vector<int16_t> outgoing_;
    MachineTime last_now_;
    MachineTime last_heard_;
};

} // namespace pc
