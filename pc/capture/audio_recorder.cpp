/*
 * Turns each transfer into one WAV file. A start opens the file with a provisional header, the
 * samples are appended with their sign convention adjusted where WAV differs, and Close adds the
 * trailing chunk and rewrites the header from the final byte count. The format, count and start
 * time describe the file now open, so they must stay unchanged until Close has used them.
 */
#include "pc/capture/audio_recorder.h"

namespace pc {
namespace {

void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

AudioRecorder::AudioRecorder(std::string directory, HostOutputFile::FailureHandler on_failure)
    : directory_(std::move(directory)), on_failure_(std::move(on_failure)) {
    file_.set_on_failure([this](const std::string& failure) {
        // Stays set across transfers, although the file forgets its own failure at the next Open,
        // so Close keeps reporting a loss in an earlier recording.
        failed_ = true;
        if (on_failure_)
            on_failure_("KESPC_RECORD: " + failure);
    });
}

// The RIFF size leaves out the file's first 8 bytes. With 5 data bytes it is 36 + 5 + 1 + 16 = 58,
// for a file of 66 bytes.
void AudioRecorder::WriteHeader(HeaderPlacement placement) {
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                          'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
    // Bytes in one frame across the channels: two channels of 16 bits give 4.
    uint16_t block_align = static_cast<uint16_t>(format_.channels * (format_.bits / 8));
    // The data chunk is padded to an even length, then the 16-byte time chunk follows.
    Put32(header + 4, 36 + data_bytes_ + (data_bytes_ & 1) + 16);
    Put16(header + 20, 1); // PCM
    Put16(header + 22, format_.channels);
    Put32(header + 24, format_.sample_rate);
    Put32(header + 28, format_.sample_rate * block_align);
    Put16(header + 32, block_align);
    Put16(header + 34, format_.bits);
    header[36] = 'd';
    header[37] = 'a';
    header[38] = 't';
    header[39] = 'a';
    Put32(header + 40, data_bytes_);
    if (placement == HeaderPlacement::Append)
        file_.Write(header, sizeof header);
    else
        file_.WriteAt(0, header, sizeof header);
}

void AudioRecorder::TransferStarted(MachineTime when, const AudioFormat& format) {
    // Must come before the fields below are reset, or the previous file's header would be
    // rewritten with the new transfer's values.
    Close();
    // Counts even when the open fails, so the number in a name remains that of the transfer.
    ++transfers_;
    std::string path = directory_ + "/audio-" + std::to_string(transfers_) + ".wav";
    format_ = format;
    data_bytes_ = 0;
    started_ = when;
    // The header is written now and again at the end, when the data's length is known.
    if (file_.Open(path))
        WriteHeader(HeaderPlacement::Append);
}

void AudioRecorder::SamplesPlayed(MachineTime, std::span<const uint8_t> bytes) {
    if (!file_.is_open() || bytes.empty())
        return;
    if (format_.bits == 16 && format_.is_signed == false) {
        // WAV holds 16-bit samples signed: flip the sign bit of each.
        std::vector<uint8_t> converted(bytes.begin(), bytes.end());
        // Samples are little-endian, so the odd bytes hold the signs; this relies on each span
        // starting at a sample boundary. The unsigned midpoint 8000h becomes 0.
        for (size_t i = 1; i < converted.size(); i += 2)
            converted[i] ^= 0x80;
        file_.Write(converted.data(), converted.size());
    } else if (format_.bits == 8 && format_.is_signed) {
        // WAV holds 8-bit samples unsigned.
        std::vector<uint8_t> converted(bytes.begin(), bytes.end());
        for (uint8_t& b : converted)
            b ^= 0x80;
        file_.Write(converted.data(), converted.size());
    } else {
        file_.Write(bytes.data(), bytes.size());
    }
    data_bytes_ += static_cast<uint32_t>(bytes.size());
}

void AudioRecorder::TransferEnded(MachineTime) {
    Close();
}

bool AudioRecorder::Close() {
    // Makes repeated calls harmless: after the first, they only report the result.
    if (!file_.is_open())
        return !failed_;
    // RIFF chunks start at even offsets. The pad byte is left out of data_bytes_, as the data
    // chunk's own size must not include it.
    if (data_bytes_ & 1) {
        uint8_t pad = 0;
        file_.Write(&pad, 1);
    }
    uint8_t time_chunk[16] = {'m', 't', 'i', 'm', 8, 0, 0, 0};
    uint64_t ns = static_cast<uint64_t>(started_.nanoseconds());
    for (int i = 0; i < 8; ++i)
        time_chunk[8 + i] = static_cast<uint8_t>(ns >> (8 * i));
    file_.Write(time_chunk, sizeof time_chunk);
    WriteHeader(HeaderPlacement::AtStart);
    file_.Close();
    return !failed_;
}

} // namespace pc
