/*
 * Feeds the resampler made-up card transfers and checks which device frames come out and with what
 * values. Output records each frame by its number, and its Play method imitates a card by cutting
 * a transfer into time-stamped chunks. The ramp tests check timing and interpolation against a
 * straight line, and the decode tests check sample formats with a constant signal. The last two
 * tests drive the resampler directly to cover a gap inside a transfer and samples that arrive
 * outside one.
 */
#include "pc/host/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

namespace {

using pc::AudioFormat;
using pc::AudioResampler;
using pc::AudioTimeline;
using pc::Duration;
using pc::MachineTime;
using pc::StereoFrame;

// In nanoseconds, the unit of the times and frame periods used here.
constexpr int64_t kSecond = 1000000000;
constexpr uint32_t kDeviceRate = 48000;

AudioFormat Format(uint8_t channels, uint8_t bits, bool is_signed, int64_t period_numerator,
                   int64_t period_denominator) {
    AudioFormat format;
    format.channels = channels;
    format.bits = bits;
    format.is_signed = is_signed;
    format.frame_period_numerator = period_numerator;
    format.frame_period_denominator = period_denominator;
    // The period is an exact fraction of nanoseconds, while the rate is rounded to whole hertz:
    // 46000/1 gives 21739, and 20000000/441 gives 22050.
    format.sample_rate = static_cast<uint32_t>(
        std::llround(1e9 * static_cast<double>(period_denominator) / period_numerator));
    return format;
}

// Collects the device frames the resampler puts out, each once.
class Output {
  public:
    // The callback holds `this`, so an Output must stay where it was built.
    explicit Output(const AudioTimeline& timeline)
        : resampler_(timeline, [this](int64_t frame, StereoFrame value) {
              EXPECT_EQ(frames_.count(frame), 0u) << "frame " << frame << " put out twice";
              frames_[frame] = value;
          }) {}

    // Feeds one transfer as the card hands it over: `chunk` bytes at a time, each chunk stamped
    // with the time of its first channel-sample rounded down to the nanosecond.
    void Play(MachineTime start, const AudioFormat& format, const std::vector<uint8_t>& bytes,
              size_t chunk) {
        resampler_.Start(start, format);
        const size_t sample_bytes = format.bits / 8;
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t sample = at / sample_bytes;
            // `sample` counts single channel values, hence the division by the channel count. For
            // 8-bit stereo at 22050 Hz in 3-byte chunks, the second chunk starts at sample 3, one
            // and a half frames in: 3 x 20000000 / (441 x 2) = 68027 ns.
            int64_t offset = static_cast<int64_t>(sample) * format.frame_period_numerator /
                             (format.frame_period_denominator * format.channels);
            size_t size = std::min(chunk, bytes.size() - at);
            resampler_.Samples(start + Duration::Nanoseconds(offset),
                               std::span<const uint8_t>(bytes).subspan(at, size));
        }
        size_t frames = bytes.size() / (sample_bytes * format.channels);
        resampler_.End(start + Duration::Nanoseconds(static_cast<int64_t>(frames) *
                                                     format.frame_period_numerator /
                                                     format.frame_period_denominator));
    }

    AudioResampler resampler_;
    std::map<int64_t, StereoFrame> frames_;
};

// The first device frame whose exact time is `t` or later.
int64_t FirstFrameFrom(const AudioTimeline& timeline, MachineTime t) {
    __int128 scaled =
        static_cast<__int128>((t - timeline.origin()).nanoseconds()) * timeline.rate();
    __int128 frame = scaled / kSecond;
    // Rounds up to the next whole frame. With the origin at -60 ms and t at 12345 ns, 60012345 x
    // 48000 / 10^9 is 2880.59, so the answer is 2881. A negative quotient is already rounded up by
    // the division's truncation toward zero.
    if (frame * kSecond < scaled)
        ++frame;
    return static_cast<int64_t>(frame);
}

// The exact time of device frame `frame` after `start`, in nanoseconds.
long double FrameOffset(const AudioTimeline& timeline, int64_t frame, MachineTime start) {
    // Measured from `start` rather than the origin: frame 2881 in the example above lies about
    // 8488 ns after the transfer's start.
    return static_cast<long double>(frame) * kSecond / timeline.rate() +
           (timeline.origin() - start).nanoseconds();
}

// A transfer whose samples rise (left) and fall (right) in a straight line, so that a correct
// linear interpolation at the right instant gives the line's value exactly.
struct RampCase {
    const char* name;
    uint8_t channels;
    uint8_t bits;
    int64_t period_numerator;
    int64_t period_denominator;
    int64_t start_ns;
    size_t chunk_bytes;
    int frames;
};

std::ostream& operator<<(std::ostream& out, const RampCase& c) {
    return out << c.name;
}

class ResamplerRampTest : public ::testing::TestWithParam<RampCase> {};

TEST_P(ResamplerRampTest, DeviceFramesLieOnTheLineAtTheirExactTimes) {
    const RampCase& c = GetParam();
    // Decoded sample value of card frame k on each side: first + step x k.
    const double first[2] = {c.bits == 8 ? -32768.0 : -30000.0, c.bits == 8 ? 32512.0 : 30000.0};
    const double step[2] = {c.bits == 8 ? 256.0 : 60.0, c.bits == 8 ? -256.0 : -60.0};
    std::vector<uint8_t> bytes;
    for (int k = 0; k < c.frames; ++k) {
        for (int side = 0; side < c.channels; ++side) {
            int value = static_cast<int>(first[side] + step[side] * k);
            if (c.bits == 8) {
                // Undoes the decoding to signed 16 bits: -32768 becomes byte 0 and 32512 becomes
                // 255. The values are multiples of 256, so the division loses nothing.
                bytes.push_back(static_cast<uint8_t>(value / 256 + 128));
            } else {
                // Low byte first, then the high byte.
                bytes.push_back(static_cast<uint8_t>(value & 0xFF));
                bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
            }
        }
    }
    // The origin lies 60 ms before machine time zero, so time zero is device frame 2880 and a
    // mix-up of the two scales shows.
    const AudioTimeline timeline(MachineTime::FromNanoseconds(-60000000), kDeviceRate);
    const MachineTime start = MachineTime::FromNanoseconds(c.start_ns);
    Output output(timeline);
    output.Play(start,
                Format(c.channels, c.bits, c.bits == 16, c.period_numerator, c.period_denominator),
                bytes, c.chunk_bytes);

    const long double period = static_cast<long double>(c.period_numerator) / c.period_denominator;
    // Exactly the device frames from the first card frame's time to the transfer's end.
    const MachineTime end =
        start + Duration::Nanoseconds(c.frames * c.period_numerator / c.period_denominator);
    ASSERT_FALSE(output.frames_.empty());
    EXPECT_EQ(output.frames_.begin()->first, FirstFrameFrom(timeline, start));
    // The end is exclusive: a device frame falling exactly on it does not belong to the transfer.
    EXPECT_EQ(output.frames_.rbegin()->first, FirstFrameFrom(timeline, end) - 1);
    const int64_t expected_first = FirstFrameFrom(timeline, start);
    // The map iterates in frame order, so comparing each number with the one before is enough to
    // find a gap.
    int64_t previous = expected_first - 1;
    for (const auto& [frame, value] : output.frames_) {
        ASSERT_EQ(frame, previous + 1) << "a gap in the frames";
        previous = frame;
        // After the last card frame there is no later sample to interpolate toward, so its value
        // is expected to hold until the transfer ends.
        long double position = std::min(FrameOffset(timeline, frame, start) / period,
                                        static_cast<long double>(c.frames - 1));
        double left = first[0] + step[0] * static_cast<double>(position);
        // Mono data must come out the same on both sides.
        double right = c.channels == 2 ? first[1] + step[1] * static_cast<double>(position) : left;
        // One unit of tolerance leaves room for rounding to a whole sample value.
        ASSERT_NEAR(value.left, left, 1.0) << "frame " << frame;
        ASSERT_NEAR(value.right, right, 1.0) << "frame " << frame;
    }
}

// The chunk sizes pick the boundaries. Two bytes are one mono 16-bit sample, 4096 bytes take the
// whole 2000-byte transfer at once, and 3 bytes of 8-bit stereo or 6 of 16-bit stereo are one and
// a half frames. Starts ten minutes in would expose timing errors that grow with the distance from
// the origin.
INSTANTIATE_TEST_SUITE_P(
    Transfers, ResamplerRampTest,
    ::testing::Values(
        // 21739.13 Hz: a frame every 46 us.
        RampCase{"Mono16OneSampleAtATime", 1, 16, 46000, 1, 12345, 2, 1000},
        RampCase{"Mono16TenMinutesIn", 1, 16, 46000, 1, 600 * kSecond + 777, 4096, 1000},
        // 22050 Hz set by rate, 8-bit stereo in chunks that split frames.
        RampCase{"Stereo8SplitFrames", 2, 8, 20000000, 441, 3 * kSecond + 1, 3, 250},
        RampCase{"Stereo16SplitFramesTenMinutesIn", 2, 16, 46000, 1, 600 * kSecond + 1, 6, 1000}),
    [](const ::testing::TestParamInfo<RampCase>& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    uint8_t channels;
    uint8_t bits;
    bool is_signed;
    // The raw bytes of one card frame, all channels included.
    std::vector<uint8_t> frame;
    StereoFrame expected;
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& c) {
    return out << c.name;
}

class ResamplerDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ResamplerDecodeTest, ConstantSignalComesOutAsSigned16Stereo) {
    const DecodeCase& c = GetParam();
    std::vector<uint8_t> bytes;
    // Twenty frames of 46 us last 920 us, enough for about 44 device frames.
    for (int k = 0; k < 20; ++k)
        bytes.insert(bytes.end(), c.frame.begin(), c.frame.end());
    const AudioTimeline timeline(MachineTime(), kDeviceRate);
    Output output(timeline);
    output.Play(MachineTime::FromNanoseconds(kSecond),
                Format(c.channels, c.bits, c.is_signed, 46000, 1), bytes, bytes.size());
    // Without this check, a resampler that put out nothing would pass the loop below.
    ASSERT_FALSE(output.frames_.empty());
    // Equality is exact here, because interpolating between equal samples must not change them.
    for (const auto& [frame, value] : output.frames_)
        ASSERT_EQ(value, c.expected) << "frame " << frame;
}

// Eight-bit samples are centred and then scaled by 256: unsigned FFh gives (255 - 128) x 256 =
// 32512, and signed 81h is -127, giving -32512. In the 16-bit stereo case the bytes CCh EDh form
// EDCCh, which is -1234h.
INSTANTIATE_TEST_SUITE_P(
    Formats, ResamplerDecodeTest,
    ::testing::Values(
        DecodeCase{"Unsigned8Centre", 1, 8, false, {0x80}, {0, 0}},
        DecodeCase{"Unsigned8Top", 1, 8, false, {0xFF}, {32512, 32512}},
        DecodeCase{"Unsigned8Bottom", 1, 8, false, {0x00}, {-32768, -32768}},
        DecodeCase{"Signed8", 1, 8, true, {0x81}, {-32512, -32512}},
        DecodeCase{"Unsigned8Stereo", 2, 8, false, {0xC0, 0x40}, {16384, -16384}},
        DecodeCase{"Signed16Stereo", 2, 16, true, {0x34, 0x12, 0xCC, 0xED}, {0x1234, -0x1234}},
        DecodeCase{"Unsigned16", 1, 16, false, {0x00, 0x80}, {0, 0}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(AudioResampler, RestartAfterAStallLeavesSilenceAndHoldsNoLonger) {
    const AudioTimeline timeline(MachineTime(), kDeviceRate);
    Output output(timeline);
    const MachineTime start = MachineTime::FromNanoseconds(kSecond);
    // As unsigned 8-bit samples, C0h decodes to 16384 and 40h to -16384, so the two bursts differ
    // in sign.
    const std::vector<uint8_t> ten(10, 0xC0);
    const std::vector<uint8_t> more(10, 0x40);
    const Duration period = Duration::Nanoseconds(46000);
    output.resampler_.Start(start, Format(1, 8, false, 46000, 1));
    output.resampler_.Samples(start, ten);
    // The channel stalled; its timing restarts 1 ms after the tenth frame's period ended.
    const MachineTime restart = start + period * 10 + Duration::Milliseconds(1);
    output.resampler_.Samples(restart, more);
    output.resampler_.End(restart + period * 10);

    // The first burst ends 460 us after the start, at frame 48022.08, so frame 48023 is the first
    // silent one. Sound resumes at frame 48071, which leaves 48 frames absent.
    const int64_t held_until = timeline.FirstFrameFrom(start + period * 10);
    const int64_t resumed = timeline.FirstFrameFrom(restart);
    // The `at` lookup throws when a frame is absent, so a hole in the held part fails the test as
    // well.
    for (int64_t f = timeline.FirstFrameFrom(start); f < held_until; ++f)
        EXPECT_EQ(output.frames_.at(f).left, 16384) << f;
    for (int64_t f = held_until; f < resumed; ++f)
        EXPECT_EQ(output.frames_.count(f), 0u) << f;
    // The first resumed frame has the new level in full, with no blend from the old one across the
    // gap.
    EXPECT_EQ(output.frames_.at(resumed).left, -16384);
    EXPECT_EQ(output.frames_.rbegin()->first, timeline.FirstFrameFrom(restart + period * 10) - 1);
}

TEST(AudioResampler, SamplesOutsideATransferAreIgnored) {
    const AudioTimeline timeline(MachineTime(), kDeviceRate);
    Output output(timeline);
    const std::vector<uint8_t> bytes(100, 0xFF);
    // Comes before any Start, so there is no format to decode these bytes with.
    output.resampler_.Samples(MachineTime::FromNanoseconds(kSecond), bytes);
    output.resampler_.Start(MachineTime::FromNanoseconds(kSecond), Format(1, 8, false, 46000, 1));
    // This transfer receives no samples of its own, so it must put out no frames either.
    output.resampler_.End(MachineTime::FromNanoseconds(2 * kSecond));
    output.resampler_.Samples(MachineTime::FromNanoseconds(2 * kSecond), bytes);
    EXPECT_TRUE(output.frames_.empty());
}

} // namespace
