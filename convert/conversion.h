// One run of kesconvert: the source's pictures through the picture engine and its sound through
// the 8-bit path, chunk by chunk into the movie (and the dumps), padded to whole segments.
#pragma once

#include "convert/convert_options.h"

namespace convert {

inline constexpr int kConversionFailed = 1;
inline constexpr int kBadCommandLine = 2;

// The exit code. Errors go to standard error as one line each; the progress bar and the summary
// only when `show_progress`.
int RunConversion(const ConvertOptions& options, bool show_progress);

// The temporary copy of a piped input (made for --normalize), to be removed from a signal
// handler (a static buffer; empty when there is none).
const char* SpoolPathForSignal();

} // namespace convert
