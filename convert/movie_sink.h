// Where a conversion's chunks go: the movie file, the frame dumps, or a reader that plays the
// movie while it is made. The header is the sink's own business, given when it is made.
#pragma once

#include "movie/movie_format.h"

#include <cstdint>
#include <span>
#include <string>

namespace convert {

class MovieSink {
  public:
    virtual ~MovieSink() = default;
    // One chunk: the 2000-byte screen and exactly the header's ChunkSize bytes of audio. False,
    // with one line in `error`, when it could not be taken.
    virtual bool Append(std::span<const uint8_t, movie::kFrameSize> frame,
                        std::span<const uint8_t> audio, std::string* error) = 0;
    // Every chunk is in: the sink completes what it makes.
    virtual bool Finish(std::string* error) = 0;
};

} // namespace convert
