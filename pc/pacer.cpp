/*
 * Keeps machine time in step with real time, read from a sample clock while one is set and
 * otherwise from the host's monotonic clock, counted from origin_ns_.
 */
#include "pc/pacer.h"

#include <algorithm>
#include <ctime>

namespace pc {
namespace {

int64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

RealPacer::RealPacer() : origin_ns_(MonotonicNanoseconds()) {}

MachineTime RealPacer::HostNow() const {
    if (sample_clock_)
        return sample_clock_->MachineTimeNow();
    return MachineTime::FromNanoseconds(MonotonicNanoseconds() - origin_ns_);
}

// Never earlier than `now`, so machine time cannot run backwards when the host lags.
MachineTime RealPacer::Target(MachineTime now, Duration) {
    return std::max(now, HostNow());
}

// Returns `when` once the host reaches it, or the host's time if input comes first, but never less
// than `now`.
MachineTime RealPacer::WaitUntil(MachineTime now, MachineTime when,
                                 const std::function<bool()>& host_input) {
    for (;;) {
        MachineTime host = HostNow();
        if (host >= when)
            return std::max(now, when);
        if (host_input && host_input())
            return std::max(now, host);
        // Sleep in short steps so host input (a key, a closed window) is seen promptly.
        int64_t remaining = (when - host).nanoseconds();
        // At most 2 ms. An interrupted sleep does no harm, as the loop reads the clock again.
        timespec pause{0, static_cast<long>(std::min<int64_t>(remaining, 2000000))};
        nanosleep(&pause, nullptr);
    }
}

MachineTime RealPacer::ShownTime(MachineTime now) {
    return std::min(now, sample_clock_ ? sample_clock_->HeardTime() : HostNow());
}

void RealPacer::SetSampleClock(SampleClock* clock) {
    sample_clock_ = clock;
}

void RealPacer::ClearSampleClock() {
    // Continue the monotonic clock from where the sample clock left off.
    MachineTime reached = HostNow();
    sample_clock_ = nullptr;
    // With the sample clock at 5 s and the monotonic clock at 12 s, the origin becomes 7 s and
    // HostNow continues from 5 s.
    origin_ns_ = MonotonicNanoseconds() - reached.nanoseconds();
}

} // namespace pc
