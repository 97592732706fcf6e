#include "pc/host/host_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using pc::AudioFormat;
using pc::Duration;
using pc::HostAudio;
using pc::MachineTime;

// Sets SDL_AUDIODRIVER for one test and puts back what was there.
class AudioDriver {
  public:
    explicit AudioDriver(const char* name) {
        if (const char* old = std::getenv("SDL_AUDIODRIVER"))
            old_ = old;
        setenv("SDL_AUDIODRIVER", name, 1);
    }
    ~AudioDriver() {
        if (old_)
            setenv("SDL_AUDIODRIVER", old_->c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
    }

  private:
    std::optional<std::string> old_;
};

AudioFormat Mono8(int64_t period_ns) {
    AudioFormat format;
    format.sample_rate = static_cast<uint32_t>(1000000000 / period_ns);
    format.frame_period_numerator = period_ns;
    return format;
}

TEST(HostAudio, ADriverThatIsNotThereGivesOneLineWhy) {
    AudioDriver driver("no-such-driver");
    std::string error;
    EXPECT_EQ(HostAudio::Open(MachineTime(), &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

class HostAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        audio_ = HostAudio::Open(kOpenedAt, &error_);
        ASSERT_NE(audio_, nullptr) << error_;
    }

    static constexpr MachineTime kOpenedAt = MachineTime::FromNanoseconds(7000000000);
    AudioDriver driver_{"dummy"};
    std::string error_;
    std::unique_ptr<HostAudio> audio_;
};

TEST_F(HostAudioTest, ClockStartsWhereTheMachineStandsAndHeardTimeTrailsByTheLead) {
    EXPECT_GT(audio_->device_rate(), 0u);
    EXPECT_GT(audio_->buffer_frames(), 0u);
    EXPECT_GE(audio_->lead(), audio_->timeline().FramesDuration(2 * audio_->buffer_frames()));
    // The device may already have taken a buffer or two, never more than it could in the time.
    MachineTime heard = audio_->HeardTime();
    MachineTime run_to = audio_->MachineTimeNow();
    EXPECT_GE(run_to, kOpenedAt);
    EXPECT_LT(run_to, kOpenedAt + Duration::Seconds(5));
    EXPECT_GE(run_to - heard, audio_->lead());
    // Frame f is taken f / rate after the opening and heard a buffer later; the sound the card
    // put out at machine time t must be heard (t - opening) + lead after the opening.
    const pc::AudioTimeline& timeline = audio_->timeline();
    const Duration buffer = timeline.FramesDuration(audio_->buffer_frames());
    for (int64_t frame : {int64_t{0}, int64_t{600} * audio_->device_rate()})
        EXPECT_EQ(timeline.FramesDuration(frame) + buffer,
                  (timeline.TimeOf(frame) - kOpenedAt) + audio_->lead())
            << frame;
}

TEST_F(HostAudioTest, SamplesTheDeviceHasPlayedPastAreDroppedAndCounted) {
    // A transfer of 50 ms that ended a second before the device opened.
    const MachineTime start = kOpenedAt - Duration::Seconds(1);
    const std::vector<uint8_t> bytes(1087, 0xC0);
    audio_->TransferStarted(start, Mono8(46000));
    audio_->SamplesPlayed(start, bytes);
    audio_->TransferEnded(start + Duration::Nanoseconds(1087 * 46000));
    double expected = 1087 * 46000e-9 * audio_->device_rate();
    EXPECT_NEAR(static_cast<double>(audio_->late_frames()), expected, 1.0);
}

TEST_F(HostAudioTest, SamplesWrittenAsThePacerAllowsAreOnTime) {
    const MachineTime start = audio_->MachineTimeNow();
    const std::vector<uint8_t> bytes(200, 0xC0);
    audio_->TransferStarted(start, Mono8(46000));
    audio_->SamplesPlayed(start, bytes);
    audio_->TransferEnded(start + Duration::Nanoseconds(200 * 46000));
    EXPECT_EQ(audio_->late_frames(), 0u);
    // Closing waits for that sound to be heard rather than cutting it off.
    const MachineTime last = start + Duration::Nanoseconds(200 * 46000);
    audio_->Drain(last);
    EXPECT_GE(audio_->HeardTime(), last);
}

} // namespace
