// Resamples what the card puts out, at its exact rate, to the host sound device's frames.
//
// Every card frame has its machine time: the timestamp of the chunk it came in plus its place in
// the chunk times the exact frame period. Every device frame has the time its timeline gives it.
// A device frame that falls between two card frames takes the straight line between them, and the
// last card frame of a transfer holds until the transfer ends. Positions come from the card's
// timestamps, taken afresh with every chunk, never from a count of samples, so nothing drifts.
//
// Channel-samples arrive one by one in machine time, so a chunk may end in the middle of a stereo
// frame; the rest of that frame is kept for the next chunk. When the card restarts its timing
// after a stall or a pause, the gap it leaves is silence.
#pragma once

#include "pc/chips/card_dsp.h"
#include "pc/host/audio_ring.h"
#include "pc/host/audio_timeline.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace pc {

class AudioResampler {
  public:
    using Output = std::function<void(int64_t frame, StereoFrame value)>;

    AudioResampler(const AudioTimeline& timeline, Output output);

    void Start(MachineTime when, const AudioFormat& format);
    void Samples(MachineTime when, std::span<const uint8_t> bytes);
    void End(MachineTime when);

  private:
    StereoFrame Decode(const uint8_t* frame) const;
    // A card frame at `offset` nanoseconds after `base`.
    void CardFrame(MachineTime base, double offset, StereoFrame value);
    // Puts out the last card frame for every device frame before `until` (after `base`).
    void Hold(MachineTime base, double until);
    int64_t FirstFrameFrom(MachineTime base, double offset) const;

    AudioTimeline timeline_;
    Output output_;
    AudioFormat format_;
    bool running_ = false;
    size_t sample_bytes_ = 1;
    size_t frame_bytes_ = 1;
    double frame_period_ns_ = 0;
    std::array<uint8_t, 4> partial_{};
    size_t partial_bytes_ = 0;
    bool has_previous_ = false;
    StereoFrame previous_;
    MachineTime previous_base_;
    double previous_offset_ = 0;
    int64_t next_frame_ = 0;
};

} // namespace pc
