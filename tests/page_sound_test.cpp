// The web page's sound device against a stand-in for the page: which device frame each of the
// card's samples is handed over at, and the clock it gives the pacer.
#include "pc/host/page/page_bridge.h"
#include "pc/host/page/page_sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

using pc::AudioFormat;
using pc::Duration;
using pc::MachineTime;
using pc::PageSound;

// What the page was handed: stereo frames by device frame, and the rates it was asked for.
struct FakePage {
    std::map<int64_t, std::pair<int16_t, int16_t>> frames;
    std::vector<double> rates;
    double position = 0;
    double output_delay = 0;
} fake;

AudioFormat Format(uint32_t rate, uint8_t channels, uint8_t bits, bool is_signed) {
    AudioFormat format;
    format.sample_rate = rate;
    format.frame_period_numerator = 1000000000;
    format.frame_period_denominator = rate;
    format.channels = channels;
    format.bits = bits;
    format.is_signed = is_signed;
    return format;
}

class PageSoundTest : public ::testing::Test {
  protected:
    void SetUp() override { fake = FakePage{}; }
};

// 150 ms of run-ahead at 20 kHz.
constexpr int64_t kLeadFrames = 3000;

TEST_F(PageSoundTest, PlaysEachCardFrameOnItsOwnDeviceFrameAtTheCardsRate) {
    const MachineTime start = MachineTime::FromNanoseconds(2000000000);
    PageSound sound(start);
    fake.position = 100;
    sound.TransferStarted(start, Format(20000, 1, 8, false));
    ASSERT_EQ(fake.rates, std::vector<double>{20000.0});
    const uint8_t first[] = {0x80, 0xFF, 0x00, 0x7F};
    sound.SamplesPlayed(start, first);
    // The card paused for ten frames (500 us): their frames stay silent.
    const uint8_t second[] = {0x90};
    sound.SamplesPlayed(start + Duration::Nanoseconds(14 * 50000), second);
    sound.TransferEnded(start + Duration::Nanoseconds(15 * 50000));

    const int64_t base = 100 + kLeadFrames;
    const std::map<int64_t, int16_t> expected = {{base, 0},
                                                 {base + 1, 127 * 256},
                                                 {base + 2, -128 * 256},
                                                 {base + 3, -256},
                                                 {base + 14, 16 * 256}};
    for (int64_t frame = base - 5; frame < base + 20; ++frame) {
        const auto found = expected.find(frame);
        const int16_t value = found == expected.end() ? 0 : found->second;
        ASSERT_TRUE(fake.frames.count(frame) || value == 0) << "frame " << frame;
        if (fake.frames.count(frame)) {
            EXPECT_EQ(fake.frames[frame].first, value) << "frame " << frame;
            EXPECT_EQ(fake.frames[frame].second, value) << "frame " << frame;
        }
    }
}

TEST_F(PageSoundTest, JoinsAStereoFrameSplitAcrossChunks) {
    const MachineTime start = MachineTime::FromNanoseconds(1000000000);
    PageSound sound(start);
    sound.TransferStarted(start, Format(20000, 2, 16, true));
    // Left 0x1234, right -2 in the first frame; the second frame's right comes in a new chunk,
    // a channel-sample period (25 us) after its left.
    const uint8_t first[] = {0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80};
    const uint8_t second[] = {0xFF, 0x7F};
    sound.SamplesPlayed(start, first);
    sound.SamplesPlayed(start + Duration::Nanoseconds(3 * 25000), second);
    sound.TransferEnded(start + Duration::Nanoseconds(100000));
    EXPECT_EQ(fake.frames[kLeadFrames], std::make_pair(int16_t{0x1234}, int16_t{-2}));
    EXPECT_EQ(fake.frames[kLeadFrames + 1], std::make_pair(int16_t{-32768}, int16_t{32767}));
}

TEST_F(PageSoundTest, TheClockFollowsTheFramesPlayedAndNeverGoesBack) {
    const MachineTime start = MachineTime::FromNanoseconds(5000000000);
    PageSound sound(start);
    sound.TransferStarted(start, Format(20000, 1, 8, false));
    // The frame handed out now is the run-ahead before the transfer's first.
    EXPECT_EQ(sound.MachineTimeNow(), start);
    fake.position = 2000; // 100 ms played
    fake.output_delay = 400;
    EXPECT_EQ(sound.MachineTimeNow(), start + Duration::Milliseconds(100));
    EXPECT_EQ(sound.HeardTime(), start - Duration::Milliseconds(150 - 100 + 20));
    fake.position = 1000;
    EXPECT_EQ(sound.MachineTimeNow(), start + Duration::Milliseconds(100));
}

} // namespace

// The stand-in for the page's script.
namespace pc::page {

void AudioStart(double rate) {
    fake.rates.push_back(rate);
}

void AudioWrite(double first_frame, const int16_t* samples, int frames, double, double) {
    for (int i = 0; i < frames; ++i)
        ::fake.frames[static_cast<int64_t>(first_frame) + i] = {samples[2 * i], samples[2 * i + 1]};
}

double AudioPosition() {
    return ::fake.position;
}

double AudioOutputDelay() {
    return ::fake.output_delay;
}

void Wait(int64_t) {}

} // namespace pc::page
