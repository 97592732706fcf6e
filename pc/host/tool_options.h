// The command line of a host tool (kesconvert, kesexport, kesshot, ...): its operands, and
// "--name" and "--name VALUE" options in any order among them. One parser, so every tool says
// its usage, its errors and its --help the same way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct ToolOperand {
    std::string_view usage; // as the usage line shows it: "MOVIE"
    std::string_view noun;  // as an error names it: "movie"
};

struct ToolOption {
    std::string_view name;  // "--scale"
    std::string_view value; // what the usage calls its value ("N"); empty for a switch
    std::string_view help;  // what it does, for --help; each '\n' starts a line of its column
    // Takes the option: a switch with an empty text, a value with the text that follows the
    // name. Returns what is wrong with it, in one line without the program's name; empty when
    // it is taken.
    std::function<std::string(std::string_view text)> take;
};

struct ToolCommandLine {
    std::string_view program;
    std::vector<ToolOperand> operands;
    std::string_view summary; // what the tool does, lines ending in '\n'
    std::vector<ToolOption> options;
    std::string_view exit_codes; // the closing lines of --help, ending in '\n'

    // "usage: kesexport MOVIE OUTPUT [options]"
    std::string Usage() const;
    // The usage, the summary, one line (or more) for each option and --help and --version, in
    // one column, and the exit codes.
    std::string Help() const;
    // Takes each option and fills `operands`, one for each named; after a "--" every word is an
    // operand (a file named --x). False, with one line in
    // `error` (ending with the usage), for an unknown option, one without its value, a value
    // its option refuses, or too few or too many operands.
    bool Parse(int argc, char** argv, std::vector<std::string>& operands, std::string* error) const;
    // What every tool does first: answers --help and --version, otherwise parses. The exit code
    // when the tool ends here (0 after an answer, `bad_line_code` after an error, which is said
    // on standard error as "program: error"); none when it goes on with `operands`.
    std::optional<int> Start(int argc, char** argv, std::vector<std::string>& operands,
                             int bad_line_code) const;
};

// For a switch's `take`: sets `value`.
std::function<std::string(std::string_view)> TakeSwitch(bool& value);

// For an option's `take`: a whole number from `low` to `high` into `value`, or the error
// "--scale takes a whole number from 1 to 8, not "0"".
std::string TakeWholeNumber(std::string_view name, std::string_view text, int low, int high,
                            int& value);

// The file an OUTPUT operand names: through a link, or a chain of them, the file at its end,
// also one that does not exist yet (a link made ahead of its file), so that a tool writing
// there keeps the link; otherwise `path` itself.
std::string FileNamedBy(const std::string& path);
// Whether `path` names something that is there and is no plain file (a device, a pipe): a tool
// writes to it as it stands, since a file renamed over it would take its place.
bool WrittenAsItStands(const std::string& path);

} // namespace pc
