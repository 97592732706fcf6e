/*
 * Settles a movie's chunk size and sample rate from the rate and frame rate asked for. A whole
 * quotient becomes the chunk size and the rate stays as it is; otherwise the quotient is rounded
 * and the rate is worked out again from it. Each range check comes before the cast it guards, and
 * the first fault ends the work.
 */
#include "movie/chunk_size.h"

#include <cmath>

namespace movie {

namespace {

// A NaN fails both comparisons, so a NaN frame rate ends as ChunkOutOfRange and is never cast.
bool FitsInt32(double value) {
    return value >= -2147483648.0 && value <= 2147483647.0;
}

} // namespace

ChunkSizeResult ReconcileChunkSize(uint16_t sample_rate, double frame_rate) {
    ChunkSizeResult result;
    if (frame_rate == 0.0) {
        result.fault = ChunkSizeFault::ZeroFrameRate;
        return result;
    }
    result.quotient = sample_rate / frame_rate;
    if (std::isinf(result.quotient)) {
        result.fault = ChunkSizeFault::QuotientOverflow;
        return result;
    }
    result.adjusted = result.quotient - std::trunc(result.quotient) != 0.0;
    if (!result.adjusted) {
        const double whole = std::trunc(result.quotient);
        if (!FitsInt32(whole)) {
            result.fault = ChunkSizeFault::ChunkOutOfRange;
            return result;
        }
        result.wide_chunk_size = static_cast<int32_t>(whole);
        result.chunk_size = static_cast<uint16_t>(result.wide_chunk_size);
        result.wide_sample_rate = sample_rate;
        result.sample_rate = sample_rate;
        return result;
    }
    // The default rounding mode sends ties to the even neighbour.
    const double chunk = std::nearbyint(result.quotient);
    if (!FitsInt32(chunk)) {
        result.fault = ChunkSizeFault::ChunkOutOfRange;
        return result;
    }
    result.wide_chunk_size = static_cast<int32_t>(chunk);
    result.chunk_size = static_cast<uint16_t>(result.wide_chunk_size);
    // Uses the 16-bit chunk size, not the wide one: 22050 / 20 gives 1102, then a rate of 22040.
    const double product = result.chunk_size * frame_rate;
    if (std::isinf(product)) {
        result.fault = ChunkSizeFault::ProductOverflow;
        return result;
    }
    const double rate = std::nearbyint(product);
    if (!FitsInt32(rate)) {
        result.fault = ChunkSizeFault::RateOutOfRange;
        return result;
    }
    result.wide_sample_rate = static_cast<int32_t>(rate);
    result.sample_rate = static_cast<uint16_t>(result.wide_sample_rate);
    return result;
}

} // namespace movie
