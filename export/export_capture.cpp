/*
 * Keeps in memory what the machine shows and plays. Attach installs two small sinks that forward
 * to one PlayerCapture, which stores changed screens and the samples of the latest sound transfer.
 * TransferStarted must come before SamplesPlayed, since it sets the format and decides whether the
 * sign bits are flipped.
 */
#include "export/export_capture.h"

#include <algorithm>
#include <memory>

namespace kesexport {
namespace {

class ScreenTap final : public pc::ScreenSink {
  public:
    explicit ScreenTap(PlayerCapture& capture) : capture_(capture) {}
    void Offer(pc::MachineTime time, const pc::TextScreen& screen) override {
        capture_.Offer(time, screen);
    }
    bool Close() override { return true; }

  private:
    PlayerCapture& capture_;
};

class SoundTap final : public pc::AudioRecordingSink {
  public:
    explicit SoundTap(PlayerCapture& capture) : capture_(capture) {}
    void TransferStarted(pc::MachineTime when, const pc::AudioFormat& format) override {
        capture_.TransferStarted(when, format);
    }
    void SamplesPlayed(pc::MachineTime, std::span<const uint8_t> bytes) override {
        capture_.SamplesPlayed(bytes);
    }
    // The finished sound stays in the capture until another transfer starts.
    void TransferEnded(pc::MachineTime) override {}
    bool Close() override { return true; }

  private:
    PlayerCapture& capture_;
};

} // namespace

void PlayerCapture::Attach(pc::Recorders& recorders) {
    if (!recorders.screen)
        recorders.screen = std::make_unique<ScreenTap>(*this);
    if (!recorders.audio)
        recorders.audio = std::make_unique<SoundTap>(*this);
}

void PlayerCapture::Offer(pc::MachineTime time, const pc::TextScreen& screen) {
    // Two bytes per cell, so 80 by 25 makes 4000 bytes.
    const size_t size = static_cast<size_t>(screen.columns) * screen.rows * 2;
    // Time is left out of the comparison, so an unchanged screen keeps the time at which it first
    // appeared.
    if (!screens_.empty()) {
        const pc::ScreenRecord& last = screens_.back();
        if (last.video_mode == screen.video_mode && last.columns == screen.columns &&
            last.rows == screen.rows &&
            std::equal(last.cells.begin(), last.cells.end(), screen.cells, screen.cells + size))
            return;
    }
    pc::ScreenRecord record;
    record.time = time;
    record.video_mode = screen.video_mode;
    record.columns = screen.columns;
    record.rows = screen.rows;
    record.cells.assign(screen.cells, screen.cells + size);
    screens_.push_back(std::move(record));
}

// Replaces the previous sound together with its samples.
void PlayerCapture::TransferStarted(pc::MachineTime when, const pc::AudioFormat& format) {
    PcmSound sound;
    sound.sample_rate = format.sample_rate;
    sound.channels = format.channels;
    sound.bits = format.bits;
    sound.start_ns = when.nanoseconds();
    // Kept as a WAV file holds PCM: 8-bit unsigned, 16-bit signed.
    flip_sign_ = format.bits == 16 ? !format.is_signed : format.is_signed;
    sound_ = std::move(sound);
}

void PlayerCapture::SamplesPlayed(std::span<const uint8_t> bytes) {
    // Samples that arrive before any transfer has started are dropped.
    if (!sound_)
        return;
    std::vector<uint8_t>& data = sound_->data;
    // Marks where the new bytes begin, so that earlier samples are not flipped a second time.
    const size_t at = data.size();
    data.insert(data.end(), bytes.begin(), bytes.end());
    if (!flip_sign_)
        return;
    // The sign bit is the top bit of each sample: every byte of 8-bit samples, the second
    // (high) byte of little-endian 16-bit ones.
    const size_t step = sound_->bits == 16 ? 2 : 1;
    // For 16-bit samples, `at | 1` finds the next high byte even if the last block ended
    // mid-sample: 4 and 5 both start at 5.
    for (size_t i = step == 2 ? at | 1 : at; i < data.size(); i += step)
        data[i] ^= 0x80;
}

} // namespace kesexport
