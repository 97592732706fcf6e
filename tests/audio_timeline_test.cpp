#include "pc/host/audio_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using pc::AudioTimeline;
using pc::DeviceClock;
using pc::Duration;
using pc::MachineTime;

constexpr int64_t kSecond = 1000000000;

// Floor of a / b for any signs, in wide integers so the products below cannot overflow.
__int128 FloorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The frame nearest `ns` after the origin: floor(ns x rate / 1e9 + 1/2).
int64_t NearestFrame(int64_t ns, int64_t rate) {
    return static_cast<int64_t>(
        FloorDiv(static_cast<__int128>(ns) * rate * 2 + kSecond, 2 * kSecond));
}

struct TimelineCase {
    int64_t origin_ns;
    uint32_t rate;
};

class TimelineTest : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TimelineTest, TenMinutesMapBothWaysWithoutDrift) {
    const auto [origin_ns, rate] = GetParam();
    const MachineTime origin = MachineTime::FromNanoseconds(origin_ns);
    const AudioTimeline timeline(origin, rate);
    for (int64_t second = 0; second <= 600; ++second) {
        MachineTime t = origin + Duration::Seconds(second);
        ASSERT_EQ(timeline.FrameAt(t), second * rate) << second;
        ASSERT_EQ(timeline.TimeOf(second * rate), t) << second;
    }
    // Odd steps through every phase of the frame period.
    for (int64_t ns = -kSecond; ns <= 600 * kSecond; ns += 999999937) {
        MachineTime t = origin + Duration::Nanoseconds(ns);
        int64_t nearest = NearestFrame(ns, rate);
        ASSERT_EQ(timeline.FrameAt(t), nearest) << ns;
        int64_t first = timeline.FirstFrameFrom(t);
        // The first frame at or after t: its exact time is not before t, its predecessor's is.
        ASSERT_GE(static_cast<__int128>(first) * kSecond, static_cast<__int128>(ns) * rate);
        ASSERT_LT(static_cast<__int128>(first - 1) * kSecond, static_cast<__int128>(ns) * rate);
        ASSERT_EQ(timeline.FrameAt(timeline.TimeOf(nearest)), nearest) << ns;
        // The exact offset keeps the fraction of a nanosecond.
        long double exact = static_cast<long double>(nearest) * kSecond / rate - ns;
        ASSERT_NEAR(timeline.OffsetFrom(t, nearest), static_cast<double>(exact), 1e-6) << ns;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TimelineTest,
                         ::testing::Values(TimelineCase{0, 48000}, TimelineCase{-83333333, 48000},
                                           TimelineCase{123456789, 44100},
                                           TimelineCase{5, 192000}));

TEST(AudioTimeline, TimesBeforeTheOriginRoundTowardsMinusInfinity) {
    const AudioTimeline timeline(MachineTime::FromNanoseconds(1000000), 48000);
    const MachineTime origin = timeline.origin();
    EXPECT_EQ(timeline.FrameAt(origin - Duration::Nanoseconds(1)), 0);
    EXPECT_EQ(timeline.FirstFrameFrom(origin - Duration::Nanoseconds(1)), 0);
    EXPECT_EQ(timeline.FirstFrameFrom(origin - Duration::Nanoseconds(20834)), -1);
    EXPECT_EQ(timeline.FrameAt(origin - Duration::Nanoseconds(20834)), -1);
    EXPECT_EQ(timeline.TimeOf(-1), origin - Duration::Nanoseconds(20833));
    EXPECT_EQ(timeline.FramesDuration(1024), Duration::Nanoseconds(21333333));
}

// One buffer of 480 frames (10 ms at 48 kHz) taken at each host time.
class DeviceClockTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kRate = 48000;
    static constexpr int64_t kBuffer = 480;
    static constexpr int64_t kBufferNs = 10000000;
    static constexpr int64_t kStart = 5 * kSecond;
    DeviceClock clock_{kRate, kStart};
    int64_t taken_ = 0;

    void Take(int64_t host_ns) {
        clock_.Took(taken_, kBuffer, host_ns);
        taken_ += kBuffer;
    }
};

TEST_F(DeviceClockTest, StandsAtZeroUntilTheFirstBuffer) {
    EXPECT_EQ(clock_.Position(kStart), 0);
    EXPECT_EQ(clock_.Position(kStart + kSecond), 0);
}

TEST_F(DeviceClockTest, FollowsTheHostClockWithinTheBufferTaken) {
    Take(kStart);
    EXPECT_EQ(clock_.Position(kStart), 0);
    EXPECT_EQ(clock_.Position(kStart + kBufferNs / 2), kBuffer / 2);
    // A callback that comes late holds the clock at what was taken.
    EXPECT_EQ(clock_.Position(kStart + 3 * kBufferNs), kBuffer);
    Take(kStart + 3 * kBufferNs);
    EXPECT_EQ(clock_.Position(kStart + 3 * kBufferNs + kBufferNs / 4), kBuffer + kBuffer / 4);
}

TEST_F(DeviceClockTest, NeverGoesBack) {
    Take(kStart);
    EXPECT_EQ(clock_.Position(kStart + 9000000), 432);
    // The next buffer comes 2 ms late, and the program thread read the host clock before that
    // callback moved the anchor: the position holds rather than going back to 336.
    Take(kStart + kBufferNs + 2000000);
    EXPECT_EQ(clock_.Position(kStart + 9000001), 432);
    EXPECT_EQ(clock_.Position(kStart + kBufferNs + 7000000), kBuffer + 240);
}

TEST_F(DeviceClockTest, BurstOfBuffersMovesToTheLatestOne) {
    Take(kStart);
    Take(kStart + 1);
    Take(kStart + 2);
    // The device took three buffers at once: it is at least at the start of the last one.
    EXPECT_EQ(clock_.Position(kStart + 3), 2 * kBuffer);
    EXPECT_EQ(clock_.Position(kStart + 2 + kBufferNs / 2), 2 * kBuffer + kBuffer / 2);
}

TEST_F(DeviceClockTest, StaysExactAfterHoursOfFrames) {
    const int64_t hours = 5;
    taken_ = hours * 3600 * kRate;
    const int64_t host = kStart + hours * 3600 * kSecond + 17;
    Take(host);
    EXPECT_EQ(clock_.Position(host + kBufferNs / 2), hours * 3600 * kRate + kBuffer / 2);
}

} // namespace
