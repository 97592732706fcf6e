// The frames between the program thread and the host sound device's thread: a single-producer,
// single-consumer ring indexed by absolute device frame.
//
// Each slot is one 64-bit atomic word holding a frame's two samples and the lap of the ring it
// was written for, so the device thread never sees half a frame and tells at once whether a slot
// holds the frame it wants or something older (then it plays silence). Nothing locks or waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace pc {

struct StereoFrame {
    int16_t left = 0;
    int16_t right = 0;
    bool operator==(const StereoFrame&) const = default;
};

class AudioRing {
  public:
    // `capacity` frames, a power of two: how far ahead of the device the program may write.
    explicit AudioRing(int64_t capacity);

    int64_t capacity() const { return capacity_; }

    // Program thread: puts `value` at device frame `frame`. A frame the device has already
    // taken is dropped and counted (false). Writing a capacity or more ahead of the device is a
    // programming error: the pacer keeps the program within its lead.
    bool Write(int64_t frame, StereoFrame value);
    uint64_t late_frames() const { return late_frames_; }

    // Device thread: fills `interleaved` (left, right, ...) with the next frames in order,
    // silence where nothing was written. Returns the index of the first frame taken.
    int64_t Take(std::span<int16_t> interleaved);
    // Frames the device has taken so far.
    int64_t taken() const { return taken_.load(std::memory_order_acquire); }

  private:
    uint64_t Lap(int64_t frame) const { return static_cast<uint32_t>(frame >> shift_); }

    int64_t capacity_;
    int shift_ = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> slots_;
    std::atomic<int64_t> taken_{0};
    uint64_t late_frames_ = 0; // the program thread's alone
};

} // namespace pc
