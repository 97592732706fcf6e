/*
 * Turns the movie header into its 12 file bytes and back by shifts, so the result does not depend
 * on the host's byte order.
 */
#include "movie/movie_format.h"

namespace movie {

HeaderBytes EncodeHeader(const MovieHeader& header) {
    return HeaderBytes{
        header.Signature[0],
        header.Signature[1],
        header.Signature[2],
        header.Signature[3],
        static_cast<uint8_t>(header.SampleRate & 0xFF),
        static_cast<uint8_t>(header.SampleRate >> 8),
        static_cast<uint8_t>(header.ChunkSize & 0xFF),
        static_cast<uint8_t>(header.ChunkSize >> 8),
        header.Reserved,
        header.Columns,
        header.Rows,
        header.Flags,
    };
}

// Checks nothing: a wrong signature or odd dimensions are carried over, so encoding again gives
// the same bytes.
MovieHeader DecodeHeader(const HeaderBytes& bytes) {
    MovieHeader header;
    header.Signature = {bytes[0], bytes[1], bytes[2], bytes[3]};
    // Low byte first: 22h, 56h gives 5622h, or 22050.
    header.SampleRate = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    header.ChunkSize = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
    header.Reserved = bytes[8];
    header.Columns = bytes[9];
    header.Rows = bytes[10];
    header.Flags = bytes[11];
    return header;
}

} // namespace movie
