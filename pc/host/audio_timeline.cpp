/*
 * Converts between machine time and device frames, and estimates the frame playing now. Each
 * conversion first takes whole seconds by floor division, which leaves a remainder that is never
 * negative, so rounding behaves the same before and after the origin. DeviceClock passes two
 * atomics between threads: Took stores the frames taken and a fresh anchor, and Position turns
 * host time since that anchor into a frame.
 */
#include "pc/host/audio_timeline.h"

#include <algorithm>
#include <cassert>

namespace pc {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Floor division, for the times before a timeline's origin.
int64_t FloorDivide(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    // C++ division truncates towards zero: -1 / 1000000000 is 0, corrected here to -1, which
    // leaves the caller a remainder of 999999999.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Nanoseconds that `frames` frames at `rate` last, to the nearest one.
int64_t RoundedNanoseconds(int64_t frames, uint32_t rate) {
    int64_t seconds = FloorDivide(frames, rate);
    int64_t rest = frames - seconds * rate;
    // Adding half the rate rounds to nearest: at 48000, frame 2 lasts 41666.67 ns and gives 41667.
    return seconds * kNanosecondsPerSecond + (rest * kNanosecondsPerSecond + rate / 2) / rate;
}

} // namespace

int64_t FramesInNanoseconds(int64_t ns, uint32_t rate) {
    int64_t seconds = FloorDivide(ns, kNanosecondsPerSecond);
    int64_t rest = ns - seconds * kNanosecondsPerSecond;
    // The remainder is below 10^9 and the rate below 2^32, so their product fits in 64 bits.
    return seconds * rate + rest * rate / kNanosecondsPerSecond;
}

AudioTimeline::AudioTimeline(MachineTime origin, uint32_t rate) : origin_(origin), rate_(rate) {
    assert(rate > 0);
}

int64_t AudioTimeline::FrameAt(MachineTime t) const {
    int64_t ns = (t - origin_).nanoseconds();
    int64_t seconds = FloorDivide(ns, kNanosecondsPerSecond);
    int64_t rest = ns - seconds * kNanosecondsPerSecond;
    return seconds * rate_ + (rest * rate_ + kNanosecondsPerSecond / 2) / kNanosecondsPerSecond;
}

int64_t AudioTimeline::FirstFrameFrom(MachineTime t) const {
    int64_t ns = (t - origin_).nanoseconds();
    int64_t seconds = FloorDivide(ns, kNanosecondsPerSecond);
    int64_t rest = ns - seconds * kNanosecondsPerSecond;
    // Adding the divisor less one rounds up: at 48000, 0 ns gives frame 0 and 1 ns gives frame 1.
    return seconds * rate_ + (rest * rate_ + kNanosecondsPerSecond - 1) / kNanosecondsPerSecond;
}

MachineTime AudioTimeline::TimeOf(int64_t frame) const {
    return origin_ + Duration::Nanoseconds(RoundedNanoseconds(frame, rate_));
}

double AudioTimeline::OffsetFrom(MachineTime base, int64_t frame) const {
    int64_t seconds = FloorDivide(frame, rate_);
    int64_t rest = frame - seconds * rate_;
    int64_t scaled = rest * kNanosecondsPerSecond;
    int64_t whole =
        (origin_ - base).nanoseconds() + seconds * kNanosecondsPerSecond + scaled / rate_;
    // Only the part below a nanosecond is divided as floating point: frame 1 at 48000 is 20833 +
    // 16000 / 48000.
    return static_cast<double>(whole) + static_cast<double>(scaled % rate_) / rate_;
}

Duration AudioTimeline::FramesDuration(int64_t frames) const {
    return Duration::Nanoseconds(RoundedNanoseconds(frames, rate_));
}

DeviceClock::DeviceClock(uint32_t rate, int64_t start_host_ns)
    : rate_(rate), anchor_ns_(start_host_ns) {
    assert(rate > 0);
}

void DeviceClock::Took(int64_t first, int64_t count, int64_t host_ns) {
    // The program thread may read the two out of step; either mix gives a position within the
    // frames taken, and Position() clamps it there.
    taken_.store(first + count, std::memory_order_release);
    // Dating the anchor back by the length of `first` frames makes Position() give about `first`
    // at `host_ns`.
    anchor_ns_.store(host_ns - RoundedNanoseconds(first, rate_), std::memory_order_release);
}

int64_t DeviceClock::Position(int64_t host_ns) {
    int64_t anchor = anchor_ns_.load(std::memory_order_acquire);
    int64_t taken = taken_.load(std::memory_order_acquire);
    int64_t position = std::min(FramesInNanoseconds(host_ns - anchor, rate_), taken);
    // A plain member suffices because only this method touches it, so calls must stay on one
    // thread.
    last_position_ = std::max(last_position_, position);
    return last_position_;
}

} // namespace pc
