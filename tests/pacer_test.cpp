#include "pc/board/pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using pc::Duration;
using pc::MachineTime;
using pc::RealPacer;

// A sample clock that moves by `step` each time the pacer asks where it is.
class SteppingClock final : public pc::SampleClock {
  public:
    MachineTime MachineTimeNow() override {
        run_to_ += step_;
        return run_to_;
    }
    MachineTime HeardTime() override { return run_to_ - lead_; }

    MachineTime run_to_ = MachineTime::FromNanoseconds(1000000000);
    Duration step_ = Duration::Milliseconds(1);
    Duration lead_ = Duration::Milliseconds(80);
};

TEST(RealPacer, FollowsTheSampleClockWhileOneIsSet) {
    RealPacer pacer;
    SteppingClock clock;
    pacer.SetSampleClock(&clock);
    EXPECT_EQ(pacer.Target(MachineTime(), Duration::Nanoseconds(5)),
              MachineTime::FromNanoseconds(1001000000));
    // A machine already ahead of the clock is never sent back.
    MachineTime ahead = MachineTime::FromNanoseconds(2000000000);
    EXPECT_EQ(pacer.Target(ahead, Duration()), ahead);
    // A wait ends when the clock reaches its time, not the host's monotonic clock.
    MachineTime when = clock.run_to_ + Duration::Milliseconds(10);
    EXPECT_EQ(pacer.WaitUntil(clock.run_to_, when, nullptr), when);
    EXPECT_GE(clock.run_to_, when);
}

TEST(RealPacer, ShowsThePictureOfTheSoundBeingHeard) {
    RealPacer pacer;
    SteppingClock clock;
    clock.step_ = Duration();
    pacer.SetSampleClock(&clock);
    MachineTime now = clock.run_to_;
    EXPECT_EQ(pacer.ShownTime(now), now - clock.lead_);
    // Nothing later than the machine itself is shown.
    EXPECT_EQ(pacer.ShownTime(now - Duration::Seconds(1)), now - Duration::Seconds(1));
}

TEST(RealPacer, ClearingTheSampleClockContinuesFromWhereItWas) {
    RealPacer pacer;
    SteppingClock clock;
    clock.run_to_ = MachineTime::FromNanoseconds(int64_t{3600} * 1000000000);
    pacer.SetSampleClock(&clock);
    MachineTime reached = pacer.Target(MachineTime(), Duration());
    pacer.ClearSampleClock();
    MachineTime after = pacer.Target(MachineTime(), Duration());
    EXPECT_GE(after, reached);
    EXPECT_LT(after, reached + Duration::Seconds(10));
    EXPECT_EQ(pacer.ShownTime(after - Duration::Seconds(1)), after - Duration::Seconds(1));
}

} // namespace

// A process stopped (Ctrl-Z) and continued goes on from where it stood: the time it stood still
// is not run through at once. An ordinary gap (a busy host) is still caught up.
TEST(RealPacer, TimeStoppedIsNotCaughtUpAfterContinue) {
    using namespace std::chrono_literals;
    pc::RealPacer pacer;
    pc::MachineTime start = pacer.Target(pc::MachineTime(), pc::Duration());

    std::this_thread::sleep_for(300ms);
    pc::MachineTime busy = pacer.Target(start, pc::Duration());
    EXPECT_GE((busy - start).nanoseconds(), 300'000'000) << "a busy host is caught up";

    std::this_thread::sleep_for(300ms);
    pc::NoteProcessContinued();
    pc::MachineTime continued = pacer.Target(busy, pc::Duration());
    EXPECT_LT((continued - busy).nanoseconds(), 100'000'000) << "the stop is not run through";
}

// A host whose thread may not sleep (a web page) waits its own way; the clock must still come.
namespace host_wait {
std::vector<int64_t> waits;
SteppingClock* clock = nullptr;
void Record(int64_t nanoseconds) {
    waits.push_back(nanoseconds);
    clock->run_to_ += Duration::Milliseconds(1);
}
} // namespace host_wait

TEST(RealPacer, WaitsThroughTheHostsWaitWhenOneIsGiven) {
    RealPacer pacer;
    SteppingClock clock;
    clock.step_ = Duration();
    host_wait::clock = &clock;
    host_wait::waits.clear();
    pacer.SetSampleClock(&clock);
    pc::SetHostWait(host_wait::Record);
    // Running 10 ms ahead of the clock waits for about that long, less half the lead it allows.
    pacer.Target(clock.run_to_, Duration::Milliseconds(10));
    ASSERT_EQ(host_wait::waits.size(), 1u);
    EXPECT_GT(host_wait::waits[0], 9000000);
    EXPECT_LE(host_wait::waits[0], 10000000);
    // A wait for a time 5 ms on ends when the host's waits have brought the clock there, in
    // steps short enough to see host input.
    host_wait::waits.clear();
    MachineTime when = clock.run_to_ + Duration::Milliseconds(5);
    EXPECT_EQ(pacer.WaitUntil(clock.run_to_, when, nullptr), when);
    EXPECT_EQ(host_wait::waits.size(), 5u);
    for (int64_t wait : host_wait::waits)
        EXPECT_LE(wait, 2000000);
    pc::SetHostWait(nullptr);
}
