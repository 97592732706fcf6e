// kesview's command line: the video, kesplay's switches, the converter's options and its own.
#pragma once

#include "convert/convert_options.h"

#include <optional>
#include <string>
#include <vector>

namespace view {

inline constexpr int kViewFailed = 1;
inline constexpr int kBadViewCommandLine = 2;

struct ViewOptions {
    std::string video;
    std::vector<std::string> player_switches; // as typed, for kesplay
    convert::ConvertOptions convert;          // the converter's options, checked as kesconvert's
    bool converter_options_given = false;
    std::string save; // a file to keep the movie in; empty: none
    bool ask = false; // the program's question and calibration screen are the user's
};

// Answers --help and --version, otherwise reads the command line into `options`: kesplay's
// switches (as kesplay's command line tells them), the converter's options but --dumps and
// --quiet (as kesconvert takes them), --save and --ask. The exit code when kesview ends here (0
// after an answer, kBadViewCommandLine with one line on standard error); none when it goes on.
std::optional<int> ReadViewCommandLine(int argc, char** argv, ViewOptions& options);

// The keystrokes kesview types for the user unless --ask: the answer to the player's question
// for the emulated adapter and, on a colour screen, the key that passes the calibration screen.
// `video_setting` is KESPC_VIDEO's value (null when unset), which decides the kind of screen
// together with kesplay's /m switch.
std::string AnswerKeys(const ViewOptions& options, const char* video_setting);

} // namespace view
