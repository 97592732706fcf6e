// What kesmux settles in its dialogue and uses while muxing, kept in one record.
#pragma once

#include "movie/movie_format.h"
#include "support/machine.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace encoder {

// The largest block a 16-bit offset can address in whole paragraphs: the work buffer and the
// output buffer each take one.
inline constexpr uint16_t kMuxBufferSize = 0xFFF0;
// DOS takes file names up to this length.
inline constexpr size_t kDosNameLength = 79;
// Texts of the dialogue hold at most this many characters.
inline constexpr size_t kTextLength = 255;

struct EncoderState {
    std::string BaseName;
    std::string OutputFileName;
    std::string AudioFileName;
    uint16_t StartFrame = 0;
    uint16_t EndFrame = 0;
    double SourceFrameRate = 0.0;
    // SampleRate and ChunkSize live in the header that is written to the file.
    movie::MovieHeader Header;
    // The rounded results before their low 16 bits were kept, so values that wrapped can be
    // refused.
    int32_t WideChunkSize = 0;
    int32_t WideSampleRate = 0;
    uint16_t FrameSize = 0;
    support::FarPtr WorkBuffer;
    int32_t ChunksWritten = 0;
};

extern EncoderState Encoder;

void ResetEncoder();

// A file name as it is handed to DOS.
inline std::string_view DosFileName(std::string_view name) {
    return name.substr(0, kDosNameLength);
}

} // namespace encoder
