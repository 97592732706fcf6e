// The host sound device's timeline: device frames against machine time, and where the device is
// in its stream of frames.
//
// Device frame f stands for machine time origin + f / rate. Every conversion splits nanoseconds
// into whole seconds and a remainder, so it is exact integer arithmetic that neither drifts nor
// overflows in any run a person would sit through.
#pragma once

#include "pc/bus/machine_time.h"

#include <atomic>
#include <cstdint>

namespace pc {

class AudioTimeline {
  public:
    AudioTimeline(MachineTime origin, uint32_t rate);

    MachineTime origin() const { return origin_; }
    uint32_t rate() const { return rate_; }

    // The device frame nearest machine time `t` (halves round up).
    int64_t FrameAt(MachineTime t) const;
    // The first device frame whose time is `t` or later.
    int64_t FirstFrameFrom(MachineTime t) const;
    // The machine time of device frame `frame`, to the nearest nanosecond.
    MachineTime TimeOf(int64_t frame) const;
    // The exact time of device frame `frame` less `base`, in nanoseconds with their fraction.
    double OffsetFrom(MachineTime base, int64_t frame) const;
    // How long `frames` device frames last, to the nearest nanosecond.
    Duration FramesDuration(int64_t frames) const;

  private:
    MachineTime origin_;
    uint32_t rate_;
};

// Whole frames at `rate` in `ns` nanoseconds, rounded down (towards minus infinity).
int64_t FramesInNanoseconds(int64_t ns, uint32_t rate);

// Where the device is in its stream of frames, told by the device's thread each time it takes a
// buffer and asked by the program thread. Between buffers the position follows the host's
// monotonic clock at the device's rate, but never passes the frames already taken (a late
// callback holds it) and never goes back (an early one cannot undo what was reported).
class DeviceClock {
  public:
    DeviceClock(uint32_t rate, int64_t start_host_ns);

    // Device thread: frames [first, first + count) were taken at host time `host_ns`.
    void Took(int64_t first, int64_t count, int64_t host_ns);
    // Program thread: the frame the device is at, at host time `host_ns`.
    int64_t Position(int64_t host_ns);

  private:
    uint32_t rate_;
    // The host time at which the device, at its rate, would have taken frame 0; re-measured at
    // every buffer, so the host clock's and the device's rates never part.
    std::atomic<int64_t> anchor_ns_;
    std::atomic<int64_t> taken_{0};
    int64_t last_position_ = 0;
};

} // namespace pc
