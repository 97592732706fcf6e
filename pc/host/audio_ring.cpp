#include "pc/host/audio_ring.h"

#include <bit>
#include <cassert>

namespace pc {
namespace {

// A lap no frame reaches in centuries of playing: a slot with it holds nothing yet.
constexpr uint64_t kNoLap = 0xFFFFFFFF;

uint64_t Pack(uint64_t lap, StereoFrame value) {
    return lap << 32 | static_cast<uint64_t>(static_cast<uint16_t>(value.left)) << 16 |
           static_cast<uint16_t>(value.right);
}

} // namespace

AudioRing::AudioRing(int64_t capacity)
    : capacity_(capacity), slots_(new std::atomic<uint64_t>[static_cast<size_t>(capacity)]) {
    assert(capacity > 0 && std::has_single_bit(static_cast<uint64_t>(capacity)));
    shift_ = std::countr_zero(static_cast<uint64_t>(capacity));
    for (int64_t i = 0; i < capacity; ++i)
        slots_[i].store(Pack(kNoLap, StereoFrame{}), std::memory_order_relaxed);
}

bool AudioRing::Write(int64_t frame, StereoFrame value) {
    int64_t taken = taken_.load(std::memory_order_acquire);
    if (frame < taken) {
        ++late_frames_;
        return false;
    }
    assert(frame - taken < capacity_ &&
           "the program ran further ahead of the device than the ring holds");
    slots_[frame & (capacity_ - 1)].store(Pack(Lap(frame), value), std::memory_order_release);
    return true;
}

int64_t AudioRing::Take(std::span<int16_t> interleaved) {
    int64_t first = taken_.load(std::memory_order_relaxed);
    int64_t count = static_cast<int64_t>(interleaved.size() / 2);
    // Published before reading, so that from here on a write into this buffer counts as late.
    // One that checked just before and lands after its slot was read only leaves a frame the
    // ring's lap test will never hand out.
    taken_.store(first + count, std::memory_order_release);
    for (int64_t i = 0; i < count; ++i) {
        int64_t frame = first + i;
        uint64_t word = slots_[frame & (capacity_ - 1)].load(std::memory_order_acquire);
        bool written = word >> 32 == Lap(frame);
        interleaved[2 * i] = written ? static_cast<int16_t>(word >> 16) : 0;
        interleaved[2 * i + 1] = written ? static_cast<int16_t>(word) : 0;
    }
    return first;
}

} // namespace pc
