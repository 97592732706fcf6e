// How a movie's header is settled from a sample rate and a source frame rate: each frame owns a
// whole number of samples, and where the quotient is not whole the sample rate moves to the
// nearest whole rate that gives the rounded chunk size at that frame rate. kesmux and kesconvert
// both settle their headers here, so they write the same header from the same answers.
#pragma once

#include <cstdint>

namespace movie {

// Where the arithmetic left the values a 32-bit integer or a double can hold.
enum class ChunkSizeFault {
    None,
    ZeroFrameRate,    // the quotient is a division by zero
    QuotientOverflow, // the quotient is beyond the floating-point range
    ChunkOutOfRange,  // the rounded or truncated quotient is beyond a 32-bit integer
    ProductOverflow,  // chunk size times frame rate is beyond the floating-point range
    RateOutOfRange,   // that product rounded is beyond a 32-bit integer
};

struct ChunkSizeResult {
    ChunkSizeFault fault = ChunkSizeFault::None;
    double quotient = 0;   // sample rate / frame rate
    bool adjusted = false; // the quotient was not whole, so the sample rate was recomputed
    // The rounded values, and the low 16 bits the header keeps.
    int32_t wide_chunk_size = 0;
    int32_t wide_sample_rate = 0;
    uint16_t chunk_size = 0;
    uint16_t sample_rate = 0;
};

// Rounding sends ties to the even neighbour (1102.5 gives 1102). On a fault the values settled
// before it are kept and the rest stay 0.
ChunkSizeResult ReconcileChunkSize(uint16_t sample_rate, double frame_rate);

} // namespace movie
