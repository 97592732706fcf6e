#include "pc/host/page/page_sound.h"

#include "pc/board/pacer.h"
#include "pc/host/page/page_bridge.h"

#include <algorithm>
#include <cmath>

namespace pc {
namespace {

// Ahead of the frame being handed to the output: the page's event loop takes the program's
// samples between its other work, which on a busy page can hold them back this long.
constexpr Duration kRunAhead = Duration::Milliseconds(150);
// Enough for the run-ahead many times over at any rate the card plays.
constexpr int64_t kRingFrames = int64_t{1} << 17;
// Samples are handed over in batches of about this many frames, or at every wait.
constexpr int64_t kBatchFrames = 1024;
constexpr Duration kDrainMargin = Duration::Milliseconds(500);

} // namespace

PageSound::PageSound(MachineTime now)
    : anchor_time_(now - kRunAhead), ring_(kRingFrames), last_now_(now),
      last_heard_(now - kRunAhead) {}

MachineTime PageSound::TimeOf(double frame) const {
    const double offset = (frame - static_cast<double>(anchor_frame_)) *
                          static_cast<double>(period_numerator_) /
                          static_cast<double>(period_denominator_);
    return anchor_time_ + Duration::Nanoseconds(static_cast<int64_t>(std::floor(offset)));
}

void PageSound::TransferStarted(MachineTime when, const AudioFormat& format) {
    Flush();
    format_ = format;
    has_left_ = false;
    period_numerator_ = format.frame_period_numerator;
    period_denominator_ = format.frame_period_denominator;
    page::AudioStart(1e9 * static_cast<double>(period_denominator_) /
                     static_cast<double>(period_numerator_));
    // The transfer's first frame is heard a run-ahead from the frame handed out now, and never
    // before a frame already written.
    const double period_ns =
        static_cast<double>(period_numerator_) / static_cast<double>(period_denominator_);
    const int64_t lead_frames =
        static_cast<int64_t>(std::ceil(static_cast<double>(kRunAhead.nanoseconds()) / period_ns));
    anchor_frame_ = std::max(written_end_,
                             static_cast<int64_t>(std::ceil(page::AudioPosition())) + lead_frames);
    anchor_time_ = when;
}

void PageSound::SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) {
    const int channels = std::max<int>(format_.channels, 1);
    const size_t sample_bytes = format_.bits == 16 ? 2 : 1;
    // The channel-sample the chunk starts with, counted from the transfer's first.
    const __int128 elapsed = (when - anchor_time_).nanoseconds();
    const __int128 scaled = elapsed * period_denominator_ * channels;
    int64_t index = static_cast<int64_t>((scaled + period_numerator_ / 2) / period_numerator_);
    for (size_t at = 0; at + sample_bytes <= bytes.size(); at += sample_bytes, ++index) {
        int16_t value;
        if (sample_bytes == 2) {
            value = static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8);
            if (!format_.is_signed)
                value = static_cast<int16_t>(value ^ 0x8000);
        } else {
            const int byte = format_.is_signed ? static_cast<int8_t>(bytes[at]) : bytes[at] - 128;
            value = static_cast<int16_t>(byte * 256);
        }
        const int64_t frame = anchor_frame_ + index / channels;
        if (channels == 1) {
            ring_.Write(frame, StereoFrame{value, value});
        } else if (index % channels == 0) {
            has_left_ = true;
            left_ = value;
            continue;
        } else {
            ring_.Write(frame, StereoFrame{has_left_ ? left_ : value, value});
            has_left_ = false;
        }
        written_end_ = std::max(written_end_, frame + 1);
    }
    if (written_end_ - ring_.taken() >= kBatchFrames)
        Flush();
}

void PageSound::TransferEnded(MachineTime) {
    Flush();
}

void PageSound::Flush() {
    const int64_t first = ring_.taken();
    const int64_t frames = written_end_ - first;
    if (frames <= 0)
        return;
    outgoing_.resize(static_cast<size_t>(frames) * 2);
    ring_.Take(outgoing_);
    const double period_ns =
        static_cast<double>(period_numerator_) / static_cast<double>(period_denominator_);
    page::AudioWrite(static_cast<double>(first), outgoing_.data(), static_cast<int>(frames),
                     static_cast<double>(TimeOf(static_cast<double>(first)).nanoseconds()),
                     period_ns);
}

MachineTime PageSound::MachineTimeNow() {
    // Every wait of the pacer passes here first, so the page has the samples before it sleeps.
    Flush();
    last_now_ = std::max(last_now_, TimeOf(page::AudioPosition()) + kRunAhead);
    return last_now_;
}

MachineTime PageSound::HeardTime() {
    last_heard_ = std::max(last_heard_, TimeOf(page::AudioPosition() - page::AudioOutputDelay()));
    return last_heard_;
}

void PageSound::Drain(MachineTime until) {
    Flush();
    const int64_t deadline =
        HostNanoseconds() + (kRunAhead + kRunAhead + kDrainMargin).nanoseconds();
    while (HeardTime() < until && HostNanoseconds() < deadline)
        page::Wait(2000000);
}

} // namespace pc
