// The one place where machine time meets host time.
//
// The sim pacer lets the machine run as fast as the host can: time moves only by the fixed costs
// of the calls and jumps to the next event on a halt. The real pacer holds machine time to the
// host's monotonic clock (or, while a host sound device plays, to that device's sample clock).
// Both say when the machine is to yield to the host (take its keys, let its display present),
// so a host with an event loop of its own gets control back at the pacer's word.
#pragma once

#include "pc/bus/machine_time.h"

#include <cstdint>
#include <functional>

namespace pc {

// The host's monotonic clock in nanoseconds: the one reading of host time that the pacer and the
// host edges (displays, sound devices) share.
int64_t HostNanoseconds();

class Pacer {
  public:
    virtual ~Pacer() = default;
    // The machine time a call should bring the clock to, when it starts at `now` and costs
    // `cost` in the sim clock. `lead`, when longer than the pacer's own, is how far the machine
    // may stand ahead of the host before the call waits (a program that only polls, below).
    virtual MachineTime Target(MachineTime now, Duration cost, Duration lead = Duration()) = 0;
    // How the host may wait for a span, ended early by its input: false when it cannot, and the
    // pacer then sleeps in short steps, asking `host_input` between them.
    using InputWait = std::function<bool(int64_t nanoseconds)>;
    // Waits on the host until machine time `when` is due there (or until the host has input for
    // the machine, when `host_input` says so). Returns the machine time reached.
    virtual MachineTime WaitUntil(MachineTime now, MachineTime when,
                                  const std::function<bool()>& host_input,
                                  const InputWait& input_wait = nullptr) = 0;
    // True when the machine, at `now`, may take `span` more without waiting on the host: it
    // stays within `lead` ahead of the host's time.
    virtual bool MayRunAhead(MachineTime now, Duration span, Duration lead) {
        (void)now;
        (void)span;
        (void)lead;
        return true;
    }
    // The machine time whose picture the host should be showing now.
    virtual MachineTime ShownTime(MachineTime now) { return now; }
    // True when the machine is to yield to the host now. The machine asks every few dozen
    // calls; the answer follows host time (about every 4 ms), in either clock, so keys typed on
    // the host and the pictures shown come at the host's pace, not the machine's.
    virtual bool YieldDue();
    // True when the host waits precisely (it sleeps), so a poll of a program that only polls
    // may take a fixed span waited on the host: each idle turn then lasts the same. A host that
    // waits by handing control to an event loop of its own (SetHostWait) wakes late by varying
    // amounts, and its idle polls keep their fixed costs.
    virtual bool IdlePollsMayWait() const { return false; }
    virtual bool is_sim() const = 0;

    // The host time between two yields.
    static constexpr int64_t kYieldSpacingNs = 4000000;

  private:
    int64_t last_yield_ns_ = 0;
};

class SimPacer final : public Pacer {
  public:
    MachineTime Target(MachineTime now, Duration cost, Duration) override { return now + cost; }
    MachineTime WaitUntil(MachineTime, MachineTime when, const std::function<bool()>&,
                          const InputWait&) override {
        return when;
    }
    bool is_sim() const override { return true; }
};

// A host clock the machine may follow instead of the monotonic one: the host sound device's
// count of frames played.
class SampleClock {
  public:
    virtual ~SampleClock() = default;
    // The machine time the program may run to now: ahead of what is heard by the device's lead,
    // so the card's samples reach the device before it needs them. Never goes back.
    virtual MachineTime MachineTimeNow() = 0;
    // The machine time of the samples being heard now. Never goes back.
    virtual MachineTime HeardTime() = 0;
};

// Tells the real pacer that the process was stopped (Ctrl-Z, SIGSTOP) and has been continued:
// the host time that passed meanwhile is not the machine's, so playback goes on from where it
// stood instead of running to catch up. Safe to call from a signal handler.
void NoteProcessContinued();

// How the real pacer waits on the host for `nanoseconds`: the thread sleeps, unless the host
// gives its own way (a web page's main thread may not block, so it hands control back to the
// page's event loop for the span). `lead` is how far the machine may run ahead of the host
// before it waits: a millisecond for a sleep; a host whose waits end late (a page's timers)
// gives more, so that the time a wait oversleeps is not lost to the machine, which would
// otherwise jump it to catch up. Null restores the sleep and its lead.
using HostWait = void (*)(int64_t nanoseconds);
void SetHostWait(HostWait wait, Duration lead = Duration::Milliseconds(1));

// Follows the host's monotonic clock. A sample clock (the host sound device) may take over: then
// machine time follows the samples the device has played, and the picture shown is the one of
// the sound being heard.
class RealPacer final : public Pacer {
  public:
    RealPacer();
    MachineTime Target(MachineTime now, Duration cost, Duration lead = Duration()) override;
    MachineTime WaitUntil(MachineTime now, MachineTime when,
                          const std::function<bool()>& host_input,
                          const InputWait& input_wait = nullptr) override;
    bool MayRunAhead(MachineTime now, Duration span, Duration lead) override;
    MachineTime ShownTime(MachineTime now) override;
    bool IdlePollsMayWait() const override;
    bool is_sim() const override { return false; }

    // While set, machine time follows `clock` (not owned; it must outlive its use here) instead
    // of the monotonic clock. Clearing it continues the monotonic clock from where it was.
    void SetSampleClock(SampleClock* clock);
    void ClearSampleClock();

  private:
    MachineTime HostNow();
    int64_t origin_ns_;
    // The host time of the last reading, so the span of a stop can be taken out.
    int64_t last_reading_ns_;
    SampleClock* sample_clock_ = nullptr;
};

} // namespace pc
