/*
 * Converts the card's byte stream, in its own rate and sample format, into 16-bit stereo frames at
 * the times of the output timeline. Start sets the format, Samples cuts the bytes into card
 * frames, and CardFrame passes to the output the frames that fall between one card frame and the
 * next, interpolated on a straight line. Times are kept as a base time plus an offset in
 * fractional nanoseconds, so frame periods that are not whole do not add up rounding errors within
 * a chunk. `next_frame_` is the next output frame due, and End fills the stretch after the last
 * card frame.
 */
#include "pc/host/audio_resampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace pc {
namespace {

// A gap longer than this many frame periods between consecutive card frames is the card
// restarting its timing, not the jitter of a timestamp rounded to the nanosecond.
constexpr double kRestartGapPeriods = 1.5;

int16_t Between(int16_t from, int16_t to, double fraction) {
    return static_cast<int16_t>(std::lround(from + (to - from) * fraction));
}

} // namespace

AudioResampler::AudioResampler(const AudioTimeline& timeline, Output output)
    : timeline_(timeline), output_(std::move(output)) {}

void AudioResampler::Start(MachineTime, const AudioFormat& format) {
    assert((format.channels == 1 || format.channels == 2) &&
           (format.bits == 8 || format.bits == 16));
    assert(format.frame_period_numerator > 0 && format.frame_period_denominator > 0);
    format_ = format;
    running_ = true;
    sample_bytes_ = format.bits / 8;
    frame_bytes_ = sample_bytes_ * format.channels;
    // A numerator of 1,000,000,000 over 22,050 gives about 45,351.5 ns.
    frame_period_ns_ = static_cast<double>(format.frame_period_numerator) /
                       static_cast<double>(format.frame_period_denominator);
    // A frame cut off in the earlier stream must not be joined to bytes of the new one, nor its
    // last value be interpolated towards the first new one.
    partial_bytes_ = 0;
    has_previous_ = false;
}

void AudioResampler::Samples(MachineTime when, std::span<const uint8_t> bytes) {
    if (!running_ || bytes.empty())
        return;
    // `when` is the time of the chunk's first channel-sample; a frame begun in the last chunk
    // started that many channel-samples earlier.
    const int64_t carried = static_cast<int64_t>(partial_bytes_ / sample_bytes_);
    // The time between channel-samples, which is half the frame period in stereo.
    const double sample_period_ns =
        static_cast<double>(format_.frame_period_numerator) /
        (static_cast<double>(format_.frame_period_denominator) * format_.channels);
    size_t used = 0;
    for (int64_t frame = 0;; ++frame) {
        const uint8_t* start;
        // Can hold in the first round only, as the carried bytes are used up there.
        if (partial_bytes_ > 0) {
            size_t needed = frame_bytes_ - partial_bytes_;
            if (bytes.size() < needed) {
                // The chunk does not even finish the carried frame, so it is added to it and waits
                // for the next chunk.
                std::copy(bytes.begin(), bytes.end(), partial_.begin() + partial_bytes_);
                partial_bytes_ += bytes.size();
                return;
            }
            std::copy_n(bytes.begin(), needed, partial_.begin() + partial_bytes_);
            used = needed;
            partial_bytes_ = 0;
            start = partial_.data();
        } else {
            if (bytes.size() - used < frame_bytes_)
                break;
            start = bytes.data() + used;
            used += frame_bytes_;
        }
        // With one channel-sample of a stereo frame carried over, the first frame lies at -1
        // sample period and the next at +1.
        double offset = static_cast<double>(frame * format_.channels - carried) * sample_period_ns;
        CardFrame(when, offset, Decode(start));
    }
    // Less than one frame is left here, and it opens the next chunk's first frame.
    partial_bytes_ = bytes.size() - used;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(), partial_.begin());
}

void AudioResampler::End(MachineTime when) {
    if (running_ && has_previous_) {
        double last = (previous_base_ - when).nanoseconds() + previous_offset_;
        // Both times are relative to `when`. With a period of 45,000 ns, a last frame 20,000 ns
        // back is held up to `when`, and one 100,000 ns back only until 55,000 ns before it.
        Hold(when, std::min(0.0, last + frame_period_ns_));
    }
    running_ = false;
    has_previous_ = false;
    partial_bytes_ = 0;
}

StereoFrame AudioResampler::Decode(const uint8_t* frame) const {
    auto sample = [&](const uint8_t* p) -> int16_t {
        // Unsigned 8-bit samples are centred on 128: 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        if (format_.bits == 8)
            return static_cast<int16_t>(
                (format_.is_signed ? static_cast<int8_t>(p[0]) : p[0] - 128) * 256);
        uint16_t word = static_cast<uint16_t>(p[0] | p[1] << 8);
        return format_.is_signed ? static_cast<int16_t>(word) : static_cast<int16_t>(word - 32768);
    };
    int16_t left = sample(frame);
    int16_t right = format_.channels == 2 ? sample(frame + sample_bytes_) : left;
    return StereoFrame{left, right};
}

void AudioResampler::CardFrame(MachineTime base, double offset, StereoFrame value) {
    if (!has_previous_) {
        // The first card frame has nothing to interpolate from, so it only sets where output
        // begins.
        next_frame_ = FirstFrameFrom(base, offset);
        has_previous_ = true;
    } else {
        // Restates the previous frame's time relative to the new base, so that both offsets can be
        // compared.
        double previous = (previous_base_ - base).nanoseconds() + previous_offset_;
        double span = offset - previous;
        if (span > kRestartGapPeriods * frame_period_ns_) {
            Hold(base, previous + frame_period_ns_);
            // After one held period the output frames up to the new card frame are skipped, with
            // no call for them. The maximum keeps the position from moving back.
            next_frame_ = std::max(next_frame_, FirstFrameFrom(base, offset));
        } else if (span > 0) {
            for (;; ++next_frame_) {
                double at = timeline_.OffsetFrom(base, next_frame_);
                // An output frame exactly at the new card frame is left for the next call, where
                // it gets that frame's value. With card frames at 0 and 45,000 ns, one at 20,833
                // ns has fraction 0.463, so 100 and 200 give 146.
                if (at >= offset)
                    break;
                double fraction = (at - previous) / span;
                output_(next_frame_, StereoFrame{Between(previous_.left, value.left, fraction),
                                                 Between(previous_.right, value.right, fraction)});
            }
        }
    }
    previous_ = value;
    previous_base_ = base;
    previous_offset_ = offset;
}

void AudioResampler::Hold(MachineTime base, double until) {
    for (; timeline_.OffsetFrom(base, next_frame_) < until; ++next_frame_)
        output_(next_frame_, previous_);
}

int64_t AudioResampler::FirstFrameFrom(MachineTime base, double offset) const {
    // Rounding down, also for negative offsets, starts the search no later than the true time; the
    // loop then steps over frames that lie before the exact offset.
    int64_t frame = timeline_.FirstFrameFrom(
        base + Duration::Nanoseconds(static_cast<int64_t>(std::floor(offset))));
    while (timeline_.OffsetFrom(base, frame) < offset)
        ++frame;
    return frame;
}

} // namespace pc
