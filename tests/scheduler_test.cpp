/*
 * Checks the rules that users of the Scheduler build on: events run in order of due time, ties run
 * in order of scheduling, and the clock shows an event's own due time while its callback runs. A
 * type is registered once with its callback, then scheduled with a due time and a data word;
 * nothing runs until AdvanceTo() is called. The callbacks record what they see in local variables,
 * which the tests compare afterwards.
 */
#include "pc/bus/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::Duration;
using pc::MachineTime;
using pc::Scheduler;

MachineTime At(int64_t ns) {
    return MachineTime::FromNanoseconds(ns);
}

TEST(Scheduler, RunsEventsInTimeOrderWithTheClockAtEachDueTime) {
    Scheduler scheduler;
    std::vector<std::pair<uint64_t, int64_t>> seen;
    auto type = scheduler.RegisterEvent("probe", [&](uint64_t data, Duration late) {
        EXPECT_EQ(late, Duration());
        seen.push_back({data, scheduler.now().nanoseconds()});
    });
    scheduler.ScheduleAt(type, At(300), 3);
    scheduler.ScheduleAt(type, At(100), 1);
    scheduler.ScheduleAt(type, At(200), 2);
    // The target lies between two events: those at 100 and 200 run, the one at 300 stays queued,
    // and the clock ends at 250 rather than at the last event.
    scheduler.AdvanceTo(At(250));
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, int64_t>>{{1, 100}, {2, 200}}));
    EXPECT_EQ(scheduler.now(), At(250));
    EXPECT_EQ(scheduler.NextEventTime(), At(300));
    // An event due exactly at the target time is included in the advance.
    scheduler.AdvanceTo(At(300));
    EXPECT_EQ(seen.back(), (std::pair<uint64_t, int64_t>{3, 300}));
    EXPECT_FALSE(scheduler.NextEventTime().has_value());
}

TEST(Scheduler, EventsAtTheSameTimeRunInTheOrderTheyWereScheduled) {
    Scheduler scheduler;
    std::string order;
    auto a =
        scheduler.RegisterEvent("a", [&](uint64_t data, Duration) { order += char('0' + data); });
    auto b =
        scheduler.RegisterEvent("b", [&](uint64_t data, Duration) { order += char('a' + data); });
    // Two types take turns at one due time, so the expected string shows that ties follow the
    // order of the calls across types and are not grouped by type.
    for (uint64_t i = 0; i < 5; ++i) {
        scheduler.ScheduleAt(a, At(50), i);
        scheduler.ScheduleAt(b, At(50), i);
    }
    scheduler.AdvanceTo(At(50));
    EXPECT_EQ(order, "0a1b2c3d4e");
}

TEST(Scheduler, AnEventScheduledIntoThePastRunsLateByTheMissedSpan) {
    Scheduler scheduler;
    // Starts at a value no callback would report, so an event that never ran cannot pass.
    Duration reported = Duration::Nanoseconds(-1);
    auto type = scheduler.RegisterEvent("past", [&](uint64_t, Duration late) { reported = late; });
    scheduler.AdvanceTo(At(1000));
    scheduler.ScheduleAt(type, At(400));
    // Advancing to the present time still runs what is overdue: 1000 - 400 = 600 ns late.
    scheduler.AdvanceTo(At(1000));
    EXPECT_EQ(reported, Duration::Nanoseconds(600));
    EXPECT_EQ(scheduler.now(), At(1000)) << "time never moves backwards";
}

TEST(Scheduler, APeriodicEventChainedByPeriodMinusLateNeverDrifts) {
    Scheduler scheduler;
    std::vector<int64_t> times;
    // Declared before the registration because the callback captures it by reference to schedule
    // itself again; it has its value before the first tick runs.
    Scheduler::EventType tick;
    tick = scheduler.RegisterEvent("tick", [&](uint64_t, Duration late) {
        // Taking the lateness off gives the time the tick was due.
        times.push_back(scheduler.now().nanoseconds() - late.nanoseconds());
        // Subtracting the lateness keeps the chain on its grid: a tick that ran 200 ns late would
        // schedule the next one 800 ns ahead.
        scheduler.ScheduleIn(tick, Duration::Nanoseconds(1000) - late);
    });
    scheduler.ScheduleAt(tick, At(1000));
    // Advancing in odd steps must not matter: every tick runs at its own due time.
    for (int64_t t = 0; t <= 100000; t += 777)
        scheduler.AdvanceTo(At(t));
    // The last step that does not pass 100000 is 128 x 777 = 99456, so the ticks at 1000 to 99000
    // have run.
    ASSERT_EQ(times.size(), 99u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], static_cast<int64_t>(1000 * (i + 1)));
}

TEST(Scheduler, EventsScheduledByCallbacksWithinTheSpanRunInTheSameAdvance) {
    Scheduler scheduler;
    int runs = 0;
    Scheduler::EventType type;
    type = scheduler.RegisterEvent("chain", [&](uint64_t depth, Duration) {
        ++runs;
        // Runs fall at 10, 20, 30 and 40 ns with depths 0 to 3. The last is due exactly at the
        // target, and depth 3 ends the chain.
        if (depth < 3)
            scheduler.ScheduleIn(type, Duration::Nanoseconds(10), depth + 1);
    });
    scheduler.ScheduleAt(type, At(10), 0);
    scheduler.AdvanceTo(At(40));
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(scheduler.now(), At(40));
}

TEST(Scheduler, CancelRemovesOnlyThatTypesEvents) {
    Scheduler scheduler;
    int a_runs = 0, b_runs = 0;
    auto a = scheduler.RegisterEvent("a", [&](uint64_t, Duration) { ++a_runs; });
    auto b = scheduler.RegisterEvent("b", [&](uint64_t, Duration) { ++b_runs; });
    scheduler.ScheduleAt(a, At(10));
    scheduler.ScheduleAt(b, At(20));
    scheduler.ScheduleAt(a, At(30));
    // Takes out both events of type a, the one before and the one after b's, and must leave b's in
    // place.
    scheduler.Cancel(a);
    EXPECT_FALSE(scheduler.IsScheduled(a));
    EXPECT_TRUE(scheduler.IsScheduled(b));
    scheduler.AdvanceTo(At(100));
    EXPECT_EQ(a_runs, 0);
    EXPECT_EQ(b_runs, 1);
    EXPECT_EQ(scheduler.EventName(b), "b");
}

// The checks of the code stay on in every build, the shipped one too: an event of a type that
// was never registered stops the run at once instead of corrupting the queue.
TEST(SchedulerDeathTest, UnregisteredEventTypeStopsTheRun) {
    // The block runs in a child process, so the stop does not end the test program. The text is a
    // pattern that must be found in what the child writes to its error output.
    EXPECT_DEATH(
        {
            pc::Scheduler scheduler;
            scheduler.ScheduleAt(pc::Scheduler::EventType{7}, pc::MachineTime());
            scheduler.AdvanceTo(pc::MachineTime::FromNanoseconds(1));
        },
        "type.index");
}

} // namespace
