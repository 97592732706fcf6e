// The host sound device: plays what the card puts out, and while it plays is the sample clock
// the real pacer follows.
//
// From the moment the device opens, the count of frames it has taken is the clock. Device frame
// f stands for machine time origin + f / rate, where the origin is the machine time at opening
// less the run-ahead, so the clock starts where the machine stands. The program thread writes
// each sample into the frame its machine timestamp maps to, in a lock-free ring; SDL's callback,
// on the device's thread, takes frames from the ring in order and plays silence where nothing
// was written. The program may run `lead` ahead of what is heard: one device buffer for the
// device to play out what it took, plus a run-ahead that covers a buffer being taken, the card
// handing over its samples only when the machine catches it up, and the host's scheduling.
#pragma once

#include "pc/board/host_edges.h"
#include "pc/board/pacer.h"
#include "pc/chips/card_dsp.h"
#include "pc/host/audio_resampler.h"
#include "pc/host/audio_ring.h"
#include "pc/host/audio_timeline.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pc {

class HostAudio final : public SoundDevice {
  public:
    // Opens the default device (SDL_AUDIODRIVER chooses the driver) and starts it playing, its
    // clock standing at machine time `now`. Null, with one line in `error`, when none opens.
    static std::unique_ptr<HostAudio> Open(MachineTime now, std::string* error);
    ~HostAudio() override;
    HostAudio(const HostAudio&) = delete;
    HostAudio& operator=(const HostAudio&) = delete;

    void TransferStarted(MachineTime when, const AudioFormat& format) override;
    void SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) override;
    void TransferEnded(MachineTime when) override;

    MachineTime MachineTimeNow() override;
    MachineTime HeardTime() override;
    // Waits on the host until the sound of machine time `until` has been heard, so that closing
    // the device does not cut off the end of a run. Gives up once the device has had time
    // enough to play it (the lead, a buffer, and a margin for a busy host).
    void Drain(MachineTime until) override;

    // How far the machine time the program may run to is ahead of the sound heard.
    Duration lead() const { return run_ahead_ + output_delay_; }
    // Frames that came after the device had played past them, and were dropped.
    uint64_t late_frames() const { return ring_.late_frames(); }
    uint32_t device_rate() const { return timeline_->rate(); }
    // Frames in each buffer the device takes.
    uint32_t buffer_frames() const { return buffer_frames_; }
    const AudioTimeline& timeline() const { return *timeline_; }

  private:
    HostAudio();
    void Begin(uint32_t rate, uint32_t buffer_frames, MachineTime now);
    static void Fill(void* self, uint8_t* stream, int length);

    bool subsystem_started_ = false;
    uint32_t device_ = 0;
    uint32_t buffer_frames_ = 0;
    Duration run_ahead_;
    Duration output_delay_;
    AudioRing ring_;
    std::optional<AudioTimeline> timeline_;
    std::optional<DeviceClock> clock_;
    std::optional<AudioResampler> resampler_;
};

} // namespace pc
