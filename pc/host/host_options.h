// The options every program of the project answers on the host: --help and --version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The project's version, as --version prints it after the program's name.
std::string_view ProjectVersion();

// When an argument is --help, prints `usage` (which ends with a line end) to standard output;
// else when one is --version, prints the program's name and the project's version ("kesplay
// 1.0"). Gives the exit code then (0, or 1 when standard output cannot take the text); none
// when neither option is there. With `options_end`, the words after a "--" are operands, not
// options (a file may be named --help).
std::optional<int> AnswerHostOptions(int argc, char** argv, std::string_view program,
                                     std::string_view usage, bool options_end = false);

// A DOS program's "$"-terminated text with CR LF line ends as host text with LF line ends.
std::string HostTextOfDollarText(std::string_view text);

} // namespace pc
