#include "export/export_sound.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kesexport {
namespace {

uint32_t Get32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<uint32_t>(at[3])
                                                                         << 24;
}

uint16_t Get16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The transfer number of "audio-N.wav", or 0 for any other name.
unsigned TransferNumber(const std::string& name) {
    constexpr std::string_view kPrefix = "audio-";
    constexpr std::string_view kSuffix = ".wav";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return 0;
    const char* first = name.data() + kPrefix.size();
    const char* last = name.data() + name.size() - kSuffix.size();
    unsigned number = 0;
    const auto [end, status] = std::from_chars(first, last, number);
    return status == std::errc() && end == last ? number : 0;
}

} // namespace

std::string LastSoundRecording(const std::string& directory) {
    std::string last;
    unsigned last_number = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const unsigned number = TransferNumber(entry.path().filename().string());
        if (number > last_number) {
            last_number = number;
            last = entry.path().string();
        }
    }
    return last;
}

std::optional<PcmSound> ReadSoundRecording(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    const auto fail = [&](const std::string& why) -> std::optional<PcmSound> {
        *error = path + ": " + why;
        return std::nullopt;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail("not a WAV file");

    PcmSound sound;
    bool have_format = false, have_data = false, have_time = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint8_t* header = bytes.data() + at;
        const uint32_t size = Get32(header + 4);
        if (size > bytes.size() - at - 8)
            return fail("a chunk runs past the end of the file");
        const uint8_t* body = header + 8;
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            if (Get16(body) != 1)
                return fail("the sound is not PCM");
            sound.channels = Get16(body + 2);
            sound.sample_rate = Get32(body + 4);
            sound.bits = Get16(body + 14);
            have_format = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            sound.data.assign(body, body + size);
            have_data = true;
        } else if (std::memcmp(header, "mtim", 4) == 0 && size == 8) {
            sound.start_ns =
                static_cast<int64_t>(static_cast<uint64_t>(Get32(body + 4)) << 32 | Get32(body));
            have_time = true;
        }
        at += 8 + size + (size & 1);
    }
    if (!have_format || !have_data)
        return fail("no format or no data chunk");
    if ((sound.bits != 8 && sound.bits != 16) || sound.channels < 1 || sound.channels > 2 ||
        sound.sample_rate == 0)
        return fail("unusable format: " + std::to_string(sound.bits) + " bits, " +
                    std::to_string(sound.channels) + " channels, " +
                    std::to_string(sound.sample_rate) + " Hz");
    if (!have_time)
        return fail("no start time (mtim chunk): not a recording of the virtual PC");
    sound.data.resize(sound.data.size() - sound.data.size() % sound.frame_bytes());
    return sound;
}

PcmSound SoundFrom(const PcmSound& sound, int64_t start_ns, uint64_t frames) {
    PcmSound out = sound;
    out.start_ns = start_ns;
    const uint8_t silence = sound.bits == 8 ? 0x80 : 0x00;
    const size_t frame_bytes = sound.frame_bytes();
    out.data.assign(frames * frame_bytes, silence);
    // Where the recording's first sample falls in the output, in sample frames, to the nearest.
    const __int128 delay = static_cast<__int128>(sound.start_ns - start_ns) * sound.sample_rate;
    const __int128 half = delay >= 0 ? 500'000'000 : -500'000'000;
    const int64_t offset = static_cast<int64_t>((delay + half) / 1'000'000'000);
    const int64_t total = static_cast<int64_t>(frames);
    const int64_t source_frames = static_cast<int64_t>(sound.frames());
    const int64_t first = std::max<int64_t>(offset, 0);
    const int64_t last = std::min(total, offset + source_frames);
    if (first < last) {
        std::copy_n(sound.data.begin() + (first - offset) * static_cast<int64_t>(frame_bytes),
                    (last - first) * static_cast<int64_t>(frame_bytes),
                    out.data.begin() + first * static_cast<int64_t>(frame_bytes));
    }
    return out;
}

bool WriteWav(const std::string& path, const PcmSound& sound, std::string* error) {
    std::vector<uint8_t> header;
    const uint32_t data_bytes = static_cast<uint32_t>(sound.data.size());
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    Put32(header, 36 + data_bytes + (data_bytes & 1));
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(header, 16);
    Put16(header, 1);
    Put16(header, sound.channels);
    Put32(header, sound.sample_rate);
    Put32(header, sound.sample_rate * sound.frame_bytes());
    Put16(header, static_cast<uint16_t>(sound.frame_bytes()));
    Put16(header, sound.bits);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    Put32(header, data_bytes);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(header.data()),
               static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char*>(sound.data.data()),
               static_cast<std::streamsize>(sound.data.size()));
    if (data_bytes & 1)
        file.put(0);
    file.close();
    if (!file) {
        *error = path + ": cannot write the sound: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace kesexport
