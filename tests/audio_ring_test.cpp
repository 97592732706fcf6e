#include "pc/host/audio_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using pc::AudioRing;
using pc::StereoFrame;

// Takes `frames` frames from the device's side.
std::vector<StereoFrame> Take(AudioRing& ring, size_t frames) {
    std::vector<int16_t> interleaved(2 * frames, 0x5555);
    ring.Take(interleaved);
    std::vector<StereoFrame> result;
    for (size_t i = 0; i < frames; ++i)
        result.push_back(StereoFrame{interleaved[2 * i], interleaved[2 * i + 1]});
    return result;
}

TEST(AudioRing, GivesWrittenFramesWhereTheyWereAndSilenceElsewhere) {
    AudioRing ring(16);
    EXPECT_TRUE(ring.Write(3, StereoFrame{-32768, 32767}));
    EXPECT_TRUE(ring.Write(5, StereoFrame{100, -100}));
    // A frame written twice keeps the last value.
    EXPECT_TRUE(ring.Write(5, StereoFrame{7, 8}));
    std::vector<StereoFrame> expected(8);
    expected[3] = StereoFrame{-32768, 32767};
    expected[5] = StereoFrame{7, 8};
    EXPECT_EQ(Take(ring, 8), expected);
    EXPECT_EQ(ring.taken(), 8);
    EXPECT_EQ(ring.late_frames(), 0u);
}

TEST(AudioRing, SlotsOfAnEarlierLapPlayAsSilence) {
    AudioRing ring(16);
    ring.Write(2, StereoFrame{1, 1});
    EXPECT_EQ(Take(ring, 16)[2], (StereoFrame{1, 1}));
    // Frame 18 shares the slot of frame 2, which still holds frame 2's samples.
    EXPECT_EQ(Take(ring, 16), std::vector<StereoFrame>(16));
    ring.Write(33, StereoFrame{9, -9});
    std::vector<StereoFrame> third = Take(ring, 16);
    EXPECT_EQ(third[1], (StereoFrame{9, -9}));
    EXPECT_EQ(third[2], StereoFrame{});
}

TEST(AudioRing, FramesTheDeviceHasTakenAreDroppedAndCounted) {
    AudioRing ring(16);
    Take(ring, 4);
    EXPECT_FALSE(ring.Write(0, StereoFrame{1, 1}));
    EXPECT_FALSE(ring.Write(3, StereoFrame{1, 1}));
    EXPECT_FALSE(ring.Write(-7, StereoFrame{1, 1}));
    EXPECT_TRUE(ring.Write(4, StereoFrame{2, 2}));
    EXPECT_EQ(ring.late_frames(), 3u);
    std::vector<StereoFrame> next = Take(ring, 4);
    EXPECT_EQ(next[0], (StereoFrame{2, 2}));
    // A dropped frame does not come round again a lap later.
    EXPECT_EQ(Take(ring, 12), std::vector<StereoFrame>(12));
}

} // namespace
