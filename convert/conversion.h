// One run of the converter: the source's pictures through the picture engine and its sound
// through the 8-bit path, chunk by chunk into the movie's sinks, padded to whole segments.
#pragma once

#include "convert/convert_options.h"
#include "convert/movie_sink.h"
#include "movie/movie_format.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace convert {

inline constexpr int kConversionFailed = 1;
inline constexpr int kBadCommandLine = 2;

class ProgressMeter;

// The source opened and the movie's header settled, ready to run: every problem that the source
// or the options can have shows here, before a chunk is made.
class Conversion {
  public:
    // None, with one line in `error`, when the source cannot be read as a video or the player
    // could not play the movie asked for.
    static std::unique_ptr<Conversion> Open(const ConvertOptions& options, std::string* error);
    ~Conversion();

    const movie::MovieHeader& header() const { return header_; }
    // The frame rate as kesmux would be given it.
    const std::string& frame_rate_text() const { return fps_text_; }
    bool has_sound() const;
    // Movie frames the source is expected to give, padding included; negative when not known.
    int64_t expected_frames() const;
    // What kesconvert says of the movie once it is written (none when the options are quiet).
    const std::vector<std::string>& notes() const { return notes_; }

    // Makes every chunk and hands each to every sink, then finishes them. False, with one line
    // in `error`, when the source fails or a sink does not take a chunk. `progress` may be null.
    bool Run(std::span<MovieSink* const> sinks, ProgressMeter* progress, std::string* error);

    // After Run: the frames made, and how many of them came from the source.
    int64_t frames() const { return frames_; }
    int64_t source_frames() const { return source_frames_; }

  private:
    struct Parts;
    Conversion();

    std::unique_ptr<Parts> parts_;
    movie::MovieHeader header_;
    std::string fps_text_;
    std::string input_;
    bool whole_file_ = true; // neither --start nor --duration
    std::vector<std::string> notes_;
    int64_t frames_ = 0;
    int64_t source_frames_ = 0;
};

// kesconvert's run. The exit code. Errors go to standard error as one line each; the progress
// bar and the summary only when `show_progress`.
int RunConversion(const ConvertOptions& options, bool show_progress);

// The temporary copy of a piped input (made for --normalize), to be removed from a signal
// handler (a static buffer; empty when there is none).
const char* SpoolPathForSignal();

// The temporary copy of a piped input (made for --normalize), to be removed from a signal
// handler (a static buffer; empty when there is none).
const char* SpoolPathForSignal();

} // namespace convert
