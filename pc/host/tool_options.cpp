/*
 * Reads a tool's command line against its table of operands and options, and words the usage, help
 * and errors from that same table. Start offers the arguments to AnswerHostOptions first, with the
 * text from Help, and runs Parse only when that gives no answer. Parse collects operands and hands
 * each option's text to its take function, where an empty string means success and anything else
 * is the error. FileNamedBy and WrittenAsItStands stand apart from parsing and look at the file
 * system to tell what an output path leads to.
 */
#include "pc/host/tool_options.h"

#include "pc/host/host_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace pc {
namespace {

std::string Spelled(const ToolOption& option) {
    std::string text(option.name);
    if (!option.value.empty())
        text += " " + std::string(option.value);
    return text;
}

// "no input and no output", "one input and one output only".
std::string Listed(const std::vector<std::string_view>& nouns, std::string_view each) {
    std::string text;
    for (size_t i = 0; i < nouns.size(); ++i) {
        // The last noun gets " and ", those between get a comma: three nouns a, b, c with "one"
        // give "one a, one b and one c".
        if (i > 0)
            text += i + 1 == nouns.size() ? " and " : ", ";
        text += std::string(each) + " " + std::string(nouns[i]);
    }
    return text;
}

} // namespace

std::string ToolCommandLine::Usage() const {
    std::string text = "usage: " + std::string(program);
    for (const ToolOperand& operand : operands)
        text += " " + std::string(operand.usage);
    if (!options.empty())
        text += " [options]";
    return text;
}

std::string ToolCommandLine::Help() const {
    constexpr std::string_view kHelpName = "--help";
    size_t width = kHelpName.size();
    for (const ToolOption& option : options)
        width = std::max(width, Spelled(option).size());
    // Two spaces before the name and two after the widest one: if "--scale N" (9 characters) is
    // widest, help starts after 13 characters. Names are padded to this size and never cut, as
    // width covers them all.
    const std::string indent(2 + width + 2, ' ');
    std::string text = Usage() + "\n" + std::string(summary);
    const auto line = [&](const std::string& name, std::string_view help) {
        std::string first = "  " + name;
        first.resize(indent.size(), ' ');
        text += first;
        for (char c : help)
            text += c == '\n' ? "\n" + indent : std::string(1, c);
        text += "\n";
    };
    for (const ToolOption& option : options)
        line(Spelled(option), option.help);
    line(std::string(kHelpName), "this text;  --version  the version");
    return text + std::string(exit_codes);
}

bool ToolCommandLine::Parse(int argc, char** argv, std::vector<std::string>& found,
                            std::string* error) const {
    const std::string usage = "; " + Usage() + " (--help for the list)";
    found.clear();
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Must come before the option test, which would refuse "--" as unknown. A second "--" is
        // an operand, and so is a word with a single dash, such as "-" or "-x".
        if (word == "--" && !operands_only) {
            operands_only = true; // what follows is operands, whatever it looks like
            continue;
        }
        if (operands_only || !word.starts_with("--")) {
            if (found.size() == operands.size()) {
                std::vector<std::string_view> nouns;
                for (const ToolOperand& operand : operands)
                    nouns.push_back(operand.noun);
                *error = Listed(nouns, "one") + " only, not also " + std::string(word) + usage;
                return false;
            }
            found.emplace_back(word);
            continue;
        }
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const ToolOption& o) { return o.name == word; });
        if (option == options.end()) {
            *error = "unknown option " + std::string(word) + usage;
            return false;
        }
        std::string_view text;
        if (!option->value.empty()) {
            if (i + 1 == argc) {
                *error = std::string(word) + " needs a value" + usage;
                return false;
            }
            // Advancing i here keeps the value from being read again as a word of its own. It is
            // taken whatever it looks like, even when it starts with "--".
            text = argv[++i];
        }
        // Options take effect as they are met, so those before a later error stay applied, and a
        // repeated option calls take again.
        if (std::string refused = option->take(text); !refused.empty()) {
            *error = refused;
            return false;
        }
    }
    if (found.size() < operands.size()) {
        std::vector<std::string_view> missing;
        // Operands fill in order, so the missing ones are the tail: one word given for movie and
        // output reports "no output".
        for (size_t i = found.size(); i < operands.size(); ++i)
            missing.push_back(operands[i].noun);
        *error = Listed(missing, "no") + usage;
        return false;
    }
    return true;
}

std::optional<int> ToolCommandLine::Start(int argc, char** argv, std::vector<std::string>& found,
                                          int bad_line_code) const {
    if (std::optional<int> answered = AnswerHostOptions(argc, argv, program, Help(), true))
        return answered;
    std::string error;
    if (Parse(argc, argv, found, &error))
        return std::nullopt;
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 error.c_str());
    return bad_line_code;
}

std::function<std::string(std::string_view)> TakeSwitch(bool& value) {
    // Holds a reference to `value`, which must outlive the returned function.
    return [&value](std::string_view) {
        value = true;
        return std::string();
    };
}

std::string TakeWholeNumber(std::string_view name, std::string_view text, int low, int high,
                            int& value) {
    int number = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end check refuses trailing characters: "8x" parses as 8 but stops at the x. Empty text
    // and numbers too large for int fail through status, and `value` is left untouched on any
    // refusal.
    if (status != std::errc() || end != text.data() + text.size() || number < low || number > high)
        return std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not \"" + std::string(text) + "\"";
    value = number;
    return "";
}

std::string FileNamedBy(const std::string& path) {
    namespace fs = std::filesystem;
    // As many links as the system follows in one name before it gives up on a loop.
    constexpr int kMostLinks = 40;
    std::error_code code;
    if (!fs::is_symlink(path, code))
        return path;
    // canonical needs the end of the chain to exist, so it fails for a link made ahead of its
    // file; the loop below then follows the links by hand.
    const fs::path resolved = fs::canonical(path, code);
    if (!code)
        return resolved.string();
    // A link that opens but has no path at its end (/dev/stdout to a pipe) is written as named.
    if (fs::exists(path, code))
        return path;
    fs::path named = path;
    for (int link = 0; link < kMostLinks && fs::is_symlink(named, code); ++link) {
        const fs::path target = fs::read_symlink(named, code);
        if (code)
            break;
        // A relative target counts from the link's own directory, not the working one: out/a
        // pointing to b gives out/b.
        named = target.is_absolute() ? target : named.parent_path() / target;
    }
    return named.string();
}

bool WrittenAsItStands(const std::string& path) {
    std::error_code code;
    // status follows links, so a link to a device counts as the device. A path that is missing or
    // can't be examined gives false; a directory gives true.
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    return !code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

} // namespace pc
