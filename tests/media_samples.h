// Small video and sound files made at test time with the ffmpeg command from its built-in
// sources (testsrc2, smptebars, solid colours, sine tones).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The ffmpeg command on PATH, if there is one.
std::optional<std::string> FfmpegCommand();

// Runs ffmpeg with `arguments` (after -y and quiet logging) to write `path`; false, with the
// reason in `error`, when it fails.
bool MakeMedia(const std::string& path, const std::vector<std::string>& arguments,
               std::string* error);

} // namespace testing_support
