#include "pc/board/pacer.h"

#include <algorithm>
#include <atomic>
#include <ctime>

namespace pc {

int64_t HostNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// How far the machine may run ahead of the host before it waits, unless the host's wait asks
// for more.
constexpr Duration kLeadBeforeWaiting = Duration::Milliseconds(1);

// Set by NoteProcessContinued, taken by the pacer's next reading of the host clock.
std::atomic<bool> g_process_continued{false};

void SleepOnHost(int64_t nanoseconds) {
    timespec pause{static_cast<time_t>(nanoseconds / 1000000000),
                   static_cast<long>(nanoseconds % 1000000000)};
    nanosleep(&pause, nullptr);
}

HostWait g_host_wait = SleepOnHost;
Duration g_lead_before_waiting = kLeadBeforeWaiting;

} // namespace

void NoteProcessContinued() {
    g_process_continued.store(true, std::memory_order_relaxed);
}

bool Pacer::YieldDue() {
    const int64_t host = HostNanoseconds();
    if (host - last_yield_ns_ < kYieldSpacingNs)
        return false;
    last_yield_ns_ = host;
    return true;
}

void SetHostWait(HostWait wait, Duration lead) {
    g_host_wait = wait ? wait : SleepOnHost;
    g_lead_before_waiting = wait ? lead : kLeadBeforeWaiting;
}

bool RealPacer::IdlePollsMayWait() const {
    return g_host_wait == SleepOnHost;
}

RealPacer::RealPacer() : origin_ns_(HostNanoseconds()), last_reading_ns_(origin_ns_) {}

MachineTime RealPacer::HostNow() {
    if (sample_clock_)
        return sample_clock_->MachineTimeNow();
    const int64_t reading = HostNanoseconds();
    // The machine reads the host clock every few milliseconds while it runs, so the time since
    // the last reading is (nearly all) the time the process stood stopped.
    if (g_process_continued.exchange(false, std::memory_order_relaxed))
        origin_ns_ += reading - last_reading_ns_;
    last_reading_ns_ = reading;
    return MachineTime::FromNanoseconds(reading - origin_ns_);
}

MachineTime RealPacer::Target(MachineTime now, Duration cost, Duration lead) {
    // Each call takes its time as in the sim clock, so spin loops run at the machine's own pace
    // rather than the host's; the machine may run ahead of the host by a millisecond and then
    // waits, which leaves the host's processor free while the program only polls. A machine
    // that has fallen behind (a busy host) catches up at once.
    MachineTime wanted = now + cost;
    MachineTime host = HostNow();
    if (wanted <= host)
        return host;
    Duration ahead = wanted - host;
    const Duration allowed = std::max(lead, g_lead_before_waiting);
    if (ahead > allowed)
        g_host_wait(ahead.nanoseconds() - allowed.nanoseconds() / 2);
    return wanted;
}

MachineTime RealPacer::WaitUntil(MachineTime now, MachineTime when,
                                 const std::function<bool()>& host_input,
                                 const InputWait& input_wait) {
    for (;;) {
        MachineTime host = HostNow();
        if (host >= when)
            return std::max(now, when);
        if (host_input && host_input())
            return std::max(now, host);
        const int64_t left = (when - host).nanoseconds();
        // A wait that the host's input ends sleeps the whole span; otherwise sleep in short
        // steps so host input (a key, a closed window) is seen promptly.
        if (g_host_wait == SleepOnHost && input_wait && input_wait(left))
            continue;
        g_host_wait(std::min<int64_t>(left, 2000000));
    }
}

bool RealPacer::MayRunAhead(MachineTime now, Duration span, Duration lead) {
    return (now + span) - HostNow() <= lead;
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
    last_reading_ns_ = HostNanoseconds();
    origin_ns_ = last_reading_ns_ - reached.nanoseconds();
}

} // namespace pc
