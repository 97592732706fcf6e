// --help and --version, as every program answers them on the host.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;

// The name goes unescaped into the regular expressions below, so it must hold no character that is
// special there.
struct Program {
    const char* name;
    std::string binary;
};

const Program kPrograms[] = {
    {"kesplay", KES_PLAY_BINARY},       {"kesmux", KES_MUX_BINARY},
    {"kesexport", KES_EXPORT_BINARY},   {"kesshot", KES_SHOT_BINARY},
    {"kesconvert", KES_CONVERT_BINARY},
};

RunResult RunWithBadSetting(const std::string& binary, std::vector<std::string> arguments) {
    RunOptions options;
    options.arguments = std::move(arguments);
    // A setting that would stop the virtual PC does not stand in the way of either answer.
    options.environment["KESPC_CLOCK"] = "bogus";
    return RunProgram(binary, options);
}

TEST(HostOptions, EveryProgramAnswersHelpAndVersion) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        RunResult version = RunWithBadSetting(program.binary, {"--version"});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.err, "");
        // regex_match has to cover the whole output: "kesmux 1.12\n" passes, while a number such
        // as 1.2.3 or a second line of text fails.
        EXPECT_TRUE(std::regex_match(version.out,
                                     std::regex(std::string(program.name) + " [0-9]+\\.[0-9]+\n")))
            << version.out;
        RunResult help = RunWithBadSetting(program.binary, {"--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.err, "");
        // The space or line end after the name keeps a longer name that merely begins with it from
        // passing.
        EXPECT_TRUE(std::regex_search(
            help.out, std::regex(std::string("^[Uu]sage: +") + program.name + "( |\n)")))
            << help.out;
        EXPECT_EQ(help.out.find('\r'), std::string::npos);
    }
}

// The host tools share one command-line parser: the same errors in the same words, and --help
// in one layout (the usage, then every option with its text in one column).
TEST(HostOptions, ToolsSayCommandLineErrorsAndHelpAlike) {
    // The nouns are put together into the expected messages. A bad command line ends kesconvert
    // with 2 and the other two with 1.
    const struct {
        const char* name;
        std::string binary;
        std::string usage;
        std::string first, second; // the operands' nouns
        int bad_line_code;
    } tools[] = {
        {"kesconvert", KES_CONVERT_BINARY, "usage: kesconvert INPUT OUTPUT [options]", "input",
         "output", 2},
        {"kesexport", KES_EXPORT_BINARY, "usage: kesexport MOVIE OUTPUT [options]", "movie",
         "output", 1},
        {"kesshot", KES_SHOT_BINARY, "usage: kesshot SCREEN.BIN OUTDIR [options]", "recording",
         "output directory", 1},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.name);
        // With no arguments kesexport must say exactly "kesexport: no movie and no output; usage:
        // kesexport MOVIE OUTPUT [options] (--help for the list)" and a line end.
        const std::string tail = "; " + tool.usage + " (--help for the list)\n";
        const std::string prefix = std::string(tool.name) + ": ";
        // Built anew for each tool, since the words depend on it. In the last case kesconvert does
        // not know --scale, while the others know it and miss its value. The name is compared as a
        // std::string because two char pointers would compare by address.
        const struct {
            std::vector<std::string> arguments;
            std::string said;
        } cases[] = {
            {{}, "no " + tool.first + " and no " + tool.second + tail},
            {{"a"}, "no " + tool.second + tail},
            {{"a", "b", "c"},
             "one " + tool.first + " and one " + tool.second + " only, not also c" + tail},
            {{"a", "--bogus", "b"}, "unknown option --bogus" + tail},
            {{"a", "b", "--scale"},
             tool.name == std::string("kesconvert") ? "unknown option --scale" + tail
                                                    : "--scale needs a value" + tail},
        };
        for (const auto& c : cases) {
            RunOptions options;
            options.arguments = c.arguments;
            const RunResult result = RunProgram(tool.binary, options);
            EXPECT_EQ(result.exit_code, tool.bad_line_code) << c.said;
            EXPECT_EQ(result.err, prefix + c.said);
            EXPECT_EQ(result.out, "");
        }

        RunOptions options;
        options.arguments = {"--help"};
        const std::string help = RunProgram(tool.binary, options).out;
        EXPECT_EQ(help.rfind(tool.usage + "\n", 0), 0u) << help;
        // Every option's line, --help's too, has its text at the same column.
        std::vector<size_t> columns;
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("  --"))
                continue;
            // The search starts past the two-space indent, which would match at once. The next
            // double space ends the option, so a single space before a value's name does not: in "
            // --help    text" the gap is at 8 and the text at column 12.
            const size_t gap = line.find("  ", 2);
            ASSERT_NE(gap, std::string::npos) << line;
            columns.push_back(line.find_first_not_of(' ', gap));
        }
        // With a single option line the comparison below would hold whatever the layout.
        ASSERT_GE(columns.size(), 3u) << help;
        for (size_t column : columns)
            EXPECT_EQ(column, columns.front()) << help;
        EXPECT_NE(help.find("  --help"), std::string::npos);
    }
}

TEST(HostOptions, KesplayHelpIsTheUsageItsOwnSwitchShows) {
    RunOptions options;
    options.arguments = {"/h"};
    RunResult own = RunProgram(KES_PLAY_BINARY, options);
    // The program's own switch ends with 255, although the same text asked for by --help ends with
    // 0.
    ASSERT_EQ(own.exit_code, 255);
    // The program ends its lines with CR LF and --help with LF alone, so the CRs are dropped
    // before the two are compared.
    std::string host_lines;
    for (char c : own.out)
        if (c != '\r')
            host_lines += c;
    // The second list shows that --help is answered even after a switch and a movie name.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--help"}, {"/q", "movie.ksq", "--help"}}) {
        RunResult help = RunWithBadSetting(KES_PLAY_BINARY, arguments);
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out, host_lines);
    }
}

} // namespace
