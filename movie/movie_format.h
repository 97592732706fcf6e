// The movie file: a 12-byte header, then one chunk per frame (a 40x25 text screen followed by
// that frame's audio). Both programs build on these definitions.
#pragma once

#include <array>
#include <cstdint>

namespace movie {

inline constexpr uint8_t kFrameColumns = 40;
inline constexpr uint8_t kFrameRows = 25;
// Character and attribute byte for every cell.
inline constexpr uint16_t kFrameSize = kFrameColumns * kFrameRows * 2;
// Unsigned 8-bit audio: this value is silence.
inline constexpr uint8_t kSilenceByte = 0x7F;

inline constexpr uint8_t kFlagAligned = 0x01;
inline constexpr uint16_t kHeaderSize = 12;
// In the aligned variant every chunk starts on a 512-byte boundary, the first one at 512.
inline constexpr uint16_t kAlignment = 512;

inline constexpr std::array<uint8_t, 4> kSignature = {'K', 'S', 'Q', 'F'};

struct MovieHeader {
    std::array<uint8_t, 4> Signature = kSignature;
    uint16_t SampleRate = 0;
    uint16_t ChunkSize = 0;
    uint8_t Reserved = 0;
    uint8_t Columns = kFrameColumns;
    uint8_t Rows = kFrameRows;
    uint8_t Flags = 0;
};

using HeaderBytes = std::array<uint8_t, kHeaderSize>;

// The header as it lies in the file, multi-byte fields little-endian.
HeaderBytes EncodeHeader(const MovieHeader& header);
MovieHeader DecodeHeader(const HeaderBytes& bytes);

// The player looks at the first signature byte only.
inline bool SignatureAccepted(const MovieHeader& header) {
    return header.Signature[0] == kSignature[0];
}

// Distance from one chunk to the next. Exact: the player's 16-bit copy holds it only while it is
// below 65536.
inline uint32_t ChunkStrideFor(uint16_t chunk_size, uint8_t flags) {
    const uint32_t stride = uint32_t{kFrameSize} + chunk_size;
    if (flags & kFlagAligned) {
        return (stride + kAlignment - 1) & ~uint32_t{kAlignment - 1};
    }
    return stride;
}

// In sound mode every chunk's sound is one block of the card's transfer, and the block's
// interrupt handler presents the frame and copies the sound: about 1 ms of the machine's time.
// A chunk that plays for less than twice that leaves the program too little time to read the
// movie, and one shorter than the handler would interrupt the handler for ever. The shortest
// chunk that plays with sound, in microseconds of sound:
inline constexpr uint32_t kShortestSoundChunkMicroseconds = 2000;
// No card plays slower than this, whatever rate it is asked for (its slowest time constant).
inline constexpr uint32_t kSlowestCardRate = 3906;

inline bool ChunkTooShortForSound(uint16_t chunk_size, uint16_t sample_rate) {
    const uint64_t played_rate = sample_rate < kSlowestCardRate ? kSlowestCardRate : sample_rate;
    return uint64_t{chunk_size} * 1000000 < played_rate * kShortestSoundChunkMicroseconds;
}

inline uint32_t FirstChunkOffset(uint8_t flags) {
    return (flags & kFlagAligned) ? kAlignment : kHeaderSize;
}

inline uint32_t ChunkOffset(uint32_t index, uint16_t chunk_size, uint8_t flags) {
    return FirstChunkOffset(flags) + index * ChunkStrideFor(chunk_size, flags);
}

// Whole chunks in a file of `file_size` bytes.
inline uint32_t ChunkCount(uint32_t file_size, uint16_t chunk_size, uint8_t flags) {
    const uint32_t first = FirstChunkOffset(flags);
    return file_size <= first ? 0 : (file_size - first) / ChunkStrideFor(chunk_size, flags);
}

} // namespace movie
