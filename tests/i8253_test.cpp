/*
 * Programs the interval timer by port writes, moves machine time forward by hand and checks when
 * counter outputs change and what counts read back. Rising edges of counter 0 are recorded with
 * their time by a callback; counter 2 is observed through its output level and gate. Expected
 * times are whole input clocks since power-on, converted to nanoseconds from zero, so rounding
 * errors do not add up. Time only moves forward, so the clock numbers within a test must not
 * decrease.
 */
#include "pc/chips/i8253.h"

#include "pc/bus/scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pc::MachineTime;

// End of input clock `clocks` since power-on: 105/88 MHz, rounded down to a nanosecond.
MachineTime ClockTime(int64_t clocks) {
    // Multiplying before dividing keeps the fraction until the end: clock 1 ends at 838 ns, clock
    // 2 at 1676 ns. The product fits 64 bits for runs below about 2.7 years.
    return MachineTime::FromNanoseconds(clocks * 88000 / 105);
}

class PitTest : public ::testing::Test {
  protected:
    PitTest() {
        // The scheduler's time during the callback is taken as the time of the edge, so an edge
        // reported late would be recorded late.
        pit_.on_channel0_edge = [this] { edges_.push_back(scheduler_.now()); };
    }

    void Out(uint16_t port, uint8_t value) { pit_.WriteByte(port & 3, value); }
    uint8_t In(uint16_t port) { return pit_.ReadByte(port & 3); }
    // The low byte is read in a statement of its own, because C++ does not fix the order of two
    // calls within one expression and the counter hands out low before high.
    uint16_t ReadCount(uint16_t port) {
        uint8_t low = In(port);
        return static_cast<uint16_t>(low | In(port) << 8);
    }
    // The control word goes first: it resets the byte flip-flop, so the two count bytes are taken
    // as low and high. This suits the access mode that takes both bytes.
    void Program(uint16_t port, uint8_t control, uint16_t count) {
        Out(0x43, control);
        Out(port, static_cast<uint8_t>(count));
        Out(port, static_cast<uint8_t>(count >> 8));
    }
    void AdvanceToClock(int64_t clocks) { scheduler_.AdvanceTo(ClockTime(clocks)); }

    // Edge times as whole clocks, checked to lie exactly on a clock's end.
    std::vector<int64_t> EdgeClocks() const {
        std::vector<int64_t> clocks;
        for (MachineTime t : edges_) {
            // Rounding up undoes the rounding down in ClockTime: 838 ns gives (87990 + 87999) /
            // 88000 = 1. Converting back then shows whether the time was exactly on the grid.
            int64_t c = (t.nanoseconds() * 105 + 87999) / 88000;
            EXPECT_EQ(ClockTime(c), t);
            clocks.push_back(c);
        }
        return clocks;
    }

    // The timer is built from the scheduler, so the scheduler must be declared first.
    pc::Scheduler scheduler_;
    pc::I8253 pit_{scheduler_};
    std::vector<MachineTime> edges_;
};

TEST_F(PitTest, BiosSettingGivesEdgeEvery65536ClocksWithoutDrift) {
    // 36h selects counter 0, both bytes, mode 3. A count of 0 stands for 65536, though the reload
    // value still reads as 0.
    Program(0x40, 0x36, 0x0000);
    EXPECT_EQ(pit_.mode(0), 3);
    EXPECT_EQ(pit_.reload(0), 0);
    constexpr int64_t kPeriods = 100000;
    // Stops one clock before edge 100001, so a single early edge would change the number recorded.
    AdvanceToClock(kPeriods * 65536 + 65535);
    ASSERT_EQ(edges_.size(), static_cast<size_t>(kPeriods));
    for (int64_t k = 1; k <= kPeriods; ++k)
        ASSERT_EQ(edges_[k - 1], MachineTime::FromNanoseconds(k * 65536 * 88000 / 105))
            << "period " << k;
}

// Ten years of machine time: the clock grid's arithmetic must not overflow on a long run.
TEST_F(PitTest, EdgesStayOnTheClockGridAfterTenYears) {
    // Ten years are about 3.15e17 ns. Times 105 that exceeds the 64-bit range, which is why this
    // test does its own conversions in 128 bits.
    constexpr int64_t kStartNs = 10LL * 365 * 24 * 3600 * 1000000000;
    auto clock_end = [](int64_t clocks) {
        return static_cast<int64_t>(static_cast<__int128>(clocks) * 88000 / 105);
    };
    scheduler_.AdvanceTo(MachineTime::FromNanoseconds(kStartNs));
    Program(0x40, 0x34, 1000);
    scheduler_.AdvanceTo(MachineTime::FromNanoseconds(kStartNs + 10000000));
    ASSERT_GE(edges_.size(), 10u);
    // The start time need not fall on a clock, so the phase of the grid is taken from the first
    // edge. The later edges must follow it at steps of exactly 1000 clocks.
    int64_t first = static_cast<int64_t>(
        (static_cast<__int128>(edges_[0].nanoseconds()) * 105 + 87999) / 88000);
    EXPECT_GT(edges_[0].nanoseconds(), kStartNs);
    // The load may wait up to one clock and the count then takes 1000, so 1002 clocks is an upper
    // bound that leaves room for rounding.
    EXPECT_LT(edges_[0].nanoseconds(), kStartNs + clock_end(1002));
    for (size_t k = 0; k < edges_.size(); ++k)
        ASSERT_EQ(edges_[k].nanoseconds(), clock_end(first + 1000 * static_cast<int64_t>(k)))
            << "edge " << k;
}

TEST_F(PitTest, RateGeneratorCountWrittenBetweenClocksLoadsOnNextClock) {
    // 1000 ns lies between the ends of clocks 1 (838 ns) and 2 (1676 ns).
    scheduler_.AdvanceTo(MachineTime::FromNanoseconds(1000));
    Program(0x40, 0x34, 39772);
    EXPECT_EQ(pit_.mode(0), 2);
    EXPECT_EQ(pit_.reload(0), 39772);
    // The count loads at clock 2, so the first edge is at 2 + 39772 = 39774. The run ends exactly
    // on edge 1000, which must be included.
    AdvanceToClock(2 + 39772 * 1000);
    std::vector<int64_t> clocks = EdgeClocks();
    ASSERT_EQ(clocks.size(), 1000u);
    for (size_t k = 0; k < clocks.size(); ++k)
        ASSERT_EQ(clocks[k], 2 + 39772 * static_cast<int64_t>(k + 1));
}

// Times are in clocks from power-on. The last entry of `edges` also sets how long the test runs,
// so the list must be ascending and not empty.
struct ReloadCase {
    const char* name;
    uint8_t control;
    uint16_t count;
    int64_t write_at;
    uint16_t new_count;
    std::vector<int64_t> edges;
};

// Lets the test framework print a case by its name instead of as raw bytes.
void PrintTo(const ReloadCase& c, std::ostream* os) {
    *os << c.name;
}

class PitReloadTest : public PitTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(PitReloadTest, CountWrittenWhileRunningTakesEffectAtNextReload) {
    const ReloadCase& c = GetParam();
    Program(0x40, c.control, c.count);
    AdvanceToClock(c.write_at);
    Out(0x40, static_cast<uint8_t>(c.new_count));
    Out(0x40, static_cast<uint8_t>(c.new_count >> 8));
    EXPECT_EQ(pit_.reload(0), c.new_count);
    AdvanceToClock(c.edges.back());
    EXPECT_EQ(EdgeClocks(), c.edges);
}

// In mode 2 the period under way ends at 2000 and then 300 applies. In mode 3 the high half of
// 1000 ends at 500 and a low half of 150 follows, giving 650. An odd 301 splits into 151 high and
// 150 low, so the edges after 650 are 301 apart. Written in the low half, the new count waits for
// the edge at 1000.
INSTANTIATE_TEST_SUITE_P(
    Modes, PitReloadTest,
    ::testing::Values(
        ReloadCase{"Mode2EndOfPeriod", 0x34, 1000, 1500, 300, {1000, 2000, 2300, 2600}},
        // Mode 3 reloads at every half-cycle: written in the high half, the new count starts
        // with its own low half where OUT falls.
        ReloadCase{"Mode3HighHalf", 0x36, 1000, 200, 300, {650, 950, 1250}},
        ReloadCase{"Mode3HighHalfOdd", 0x36, 1000, 200, 301, {650, 951, 1252}},
        ReloadCase{"Mode3LowHalf", 0x36, 1000, 700, 300, {1000, 1300, 1600}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PitTest, LatchFreezesReadValueUntilRead) {
    Program(0x40, 0x34, 1000);
    AdvanceToClock(100);
    // A control byte with access bits 00 latches counter 0 without reprogramming it. At clock 100
    // the latch takes 1000 - 100 = 900.
    Out(0x43, 0x00);
    AdvanceToClock(200);
    Out(0x43, 0x00);
    AdvanceToClock(400);
    EXPECT_EQ(ReadCount(0x40), 900) << "the second latch before the read is ignored";
    // Reading both bytes released the latch, so this is the live count at clock 400.
    EXPECT_EQ(ReadCount(0x40), 600);
    // A latch stays through a reprogram of another counter and reads back once.
    Out(0x43, 0x00);
    Program(0x42, 0xB4, 50);
    AdvanceToClock(450);
    EXPECT_EQ(ReadCount(0x40), 600);
    EXPECT_EQ(ReadCount(0x40), 550);
}

TEST_F(PitTest, SingleByteAccessModes) {
    Out(0x43, 0x14); // LSB only, mode 2
    Out(0x40, 0x20);
    EXPECT_EQ(pit_.reload(0), 0x0020);
    AdvanceToClock(10);
    EXPECT_EQ(In(0x40), 22);
    EXPECT_EQ(In(0x40), 22) << "no byte flip-flop with one-byte access";

    Out(0x43, 0x24); // MSB only
    Out(0x40, 0x05);
    EXPECT_EQ(pit_.reload(0), 0x0500);
    AdvanceToClock(10 + 300);
    // 0500h is 1280, and 300 clocks later the count is 980 = 03D4h, so the high byte is 03h.
    EXPECT_EQ(In(0x40), (0x500 - 300) >> 8);

    Out(0x43, 0x24);
    Out(0x43, 0x34);
    // This lone low byte is dropped by the control word after it. The next two bytes then form
    // 2710h and not a mix with 34h.
    Out(0x40, 0x34);
    Out(0x43, 0x34);
    EXPECT_EQ(pit_.reload(0), 0x0500) << "a control word resets the write flip-flop";
    Out(0x40, 0x10);
    Out(0x40, 0x27);
    EXPECT_EQ(pit_.reload(0), 0x2710);
}

TEST_F(PitTest, CountReadsFollowEachMode) {
    struct Read {
        int64_t at;
        uint16_t count;
    };
    struct Case {
        uint8_t control;
        uint16_t count;
        std::vector<Read> reads;
    };
    // Mode 3 counts down by two, so 1000 reads 980 after 10 clocks. An odd 1001 starts from 1000
    // and spends 501 clocks high and 500 low, which is why it reads 0 at clock 500. Mode 0 runs on
    // past zero: 100 - 150 wraps to 65486. In BCD a count of 0 stands for 10000, so 9999 comes
    // next.
    const std::vector<Case> cases = {
        {0x34, 1000, {{0, 1000}, {999, 1}, {1000, 1000}, {1001, 999}}},
        {0x36, 1000, {{0, 1000}, {10, 980}, {499, 2}, {500, 1000}, {510, 980}, {1000, 1000}}},
        {0x36, 1001, {{0, 1000}, {10, 980}, {500, 0}, {501, 1000}, {1000, 2}, {1001, 1000}}},
        {0x36, 0, {{0, 0}, {1, 65534}, {32768, 0}}},
        {0x30, 100, {{0, 100}, {100, 0}, {150, 65486}}},
        {0x35, 0x1000, {{0, 0x1000}, {1, 0x0999}, {1000, 0x1000}}}, // BCD
        {0x31, 0, {{0, 0}, {1, 0x9999}}},
    };
    int64_t origin = 0;
    for (const Case& c : cases) {
        // The cases start 100000 clocks apart, more than the largest read offset of 32768, so time
        // never has to go back.
        origin += 100000;
        AdvanceToClock(origin);
        // The table holds control words for counter 0; 40h redirects them to counter 1.
        Program(0x41, static_cast<uint8_t>(c.control | 0x40), c.count);
        for (const Read& r : c.reads) {
            AdvanceToClock(origin + r.at);
            EXPECT_EQ(ReadCount(0x41), r.count)
                << "control " << int(c.control) << " count " << c.count << " at " << r.at;
        }
    }
}

TEST_F(PitTest, ControlWordStopsChannelUntilCountArrives) {
    Program(0x40, 0x34, 1000);
    AdvanceToClock(1500);
    Out(0x43, 0x34);
    AdvanceToClock(5000);
    EXPECT_EQ(ReadCount(0x40), 500) << "the stopped counter holds its count";
    Out(0x40, 0xE8);
    AdvanceToClock(5500);
    Out(0x40, 0x03);
    AdvanceToClock(7500);
    // The counter restarts when the second byte arrives at 5500, not at the first byte at 5000, so
    // the next edge is at 6500.
    EXPECT_EQ(EdgeClocks(), (std::vector<int64_t>{1000, 6500, 7500}));
}

TEST_F(PitTest, InterruptOnTerminalCount) {
    Program(0x40, 0x30, 1000);
    AdvanceToClock(100000);
    EXPECT_EQ(EdgeClocks(), (std::vector<int64_t>{1000}));

    // The first byte of a new count stops the counter and drops OUT; the second restarts it.
    edges_.clear();
    Program(0x40, 0x30, 1000);
    AdvanceToClock(100500);
    Out(0x40, 0x64);
    // Runs well past clock 101000, where the old count would have ended, to show that the first
    // byte really stopped it.
    AdvanceToClock(200000);
    EXPECT_TRUE(edges_.empty());
    Out(0x40, 0x00);
    AdvanceToClock(300000);
    EXPECT_EQ(EdgeClocks(), (std::vector<int64_t>{200100}));

    // A mode 2 control word while OUT is low raises it: that is an edge.
    edges_.clear();
    Program(0x40, 0x30, 1000);
    AdvanceToClock(300500);
    Out(0x43, 0x34);
    EXPECT_EQ(EdgeClocks(), (std::vector<int64_t>{300500}));
}

TEST_F(PitTest, SoftwareStrobeRisesAfterOneLowClock) {
    Program(0x40, 0x38, 1000);
    AdvanceToClock(100000);
    // OUT stays high while counting, goes low for one clock at 1000 and rises at 1001. Mode 4 does
    // not repeat, so there is one edge.
    EXPECT_EQ(EdgeClocks(), (std::vector<int64_t>{1001}));
}

TEST_F(PitTest, Gate2ControlsCounter2) {
    Program(0x42, 0xB6, 100);
    EXPECT_TRUE(pit_.Out2());
    AdvanceToClock(10);
    EXPECT_EQ(ReadCount(0x42), 100) << "gate low at power-on: not counting";
    pit_.SetGate2(true);
    AdvanceToClock(10 + 49);
    EXPECT_TRUE(pit_.Out2());
    // The gate opened at clock 10, so the high half of 50 clocks ends at 60.
    AdvanceToClock(10 + 50);
    EXPECT_FALSE(pit_.Out2());
    pit_.SetGate2(false);
    EXPECT_TRUE(pit_.Out2()) << "gate low forces OUT high in mode 3";
    AdvanceToClock(200);
    pit_.SetGate2(true);
    AdvanceToClock(200 + 50);
    EXPECT_FALSE(pit_.Out2()) << "gate rising restarts the period";
    EXPECT_TRUE(edges_.empty()) << "counter 2 makes no counter 0 edges";

    // Mode 0 suspends while gate is low and resumes where it stopped.
    AdvanceToClock(300);
    Program(0x42, 0xB0, 100);
    AdvanceToClock(300 + 30);
    pit_.SetGate2(false);
    AdvanceToClock(400);
    // 30 of the 100 clocks were counted before the gate closed. The remaining 70 run from clock
    // 400, so OUT rises at 470.
    EXPECT_EQ(ReadCount(0x42), 70);
    pit_.SetGate2(true);
    AdvanceToClock(400 + 69);
    EXPECT_FALSE(pit_.Out2());
    AdvanceToClock(400 + 70);
    EXPECT_TRUE(pit_.Out2());
    AdvanceToClock(480);
    pit_.SetGate2(false);
    pit_.SetGate2(true);
    AdvanceToClock(490);
    EXPECT_TRUE(pit_.Out2()) << "a counter past its terminal count stays high when resumed";

    // Mode 1 waits for a trigger, then OUT is low for N clocks.
    pit_.SetGate2(false);
    Program(0x42, 0xB2, 50);
    AdvanceToClock(1000);
    EXPECT_TRUE(pit_.Out2());
    pit_.SetGate2(true);
    AdvanceToClock(1000 + 49);
    EXPECT_FALSE(pit_.Out2());
    AdvanceToClock(1000 + 50);
    EXPECT_TRUE(pit_.Out2());
}

TEST_F(PitTest, PowerOnStopsEverything) {
    Program(0x40, 0x34, 1000);
    AdvanceToClock(500);
    pit_.PowerOn();
    AdvanceToClock(10000);
    EXPECT_TRUE(edges_.empty());
    // No edges alone could mean a long count; an empty scheduler shows that the timer's pending
    // event is gone too.
    EXPECT_FALSE(scheduler_.NextEventTime().has_value());
}

} // namespace
