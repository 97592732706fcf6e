// The sound of an export: a recorded transfer (audio-N.wav), laid against the exported frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesexport {

// PCM as a WAV file holds it: 8-bit unsigned or 16-bit signed little-endian, channels
// interleaved.
struct PcmSound {
    uint32_t sample_rate = 0;
    uint16_t channels = 1;
    uint16_t bits = 8;
    std::vector<uint8_t> data;
    int64_t start_ns = 0; // machine time of the first sample (the recording's "mtim" chunk)

    uint32_t frame_bytes() const { return channels * (bits / 8u); }
    uint64_t frames() const { return data.size() / frame_bytes(); }
};

// The recording of the last transfer in a recording directory, audio-N.wav with the highest N;
// empty when there is none.
std::string LastSoundRecording(const std::string& directory);

// Reads a recorded transfer. Nothing, with one line in `error`, for a file that is not a PCM WAV
// of 8 or 16 bits with its start time.
std::optional<PcmSound> ReadSoundRecording(const std::string& path, std::string* error);

// The sound heard from `start_ns` on, `frames` sample frames long: silence where the recording
// had not started yet or had already ended.
PcmSound SoundFrom(const PcmSound& sound, int64_t start_ns, uint64_t frames);

// Writes a plain PCM WAV file (without a time chunk).
[[nodiscard]] bool WriteWav(const std::string& path, const PcmSound& sound, std::string* error);

} // namespace kesexport
