// --help and --version, as every program answers them on the host.
#include "process_runner.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;

struct Program {
    const char* name;
    std::string binary;
};

const Program kPrograms[] = {
    {"kesplay", KES_PLAY_BINARY},
    {"kesmux", KES_MUX_BINARY},
    {"kesexport", KES_EXPORT_BINARY},
    {"kesshot", KES_SHOT_BINARY},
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
        EXPECT_TRUE(std::regex_match(version.out,
                                     std::regex(std::string(program.name) + " [0-9]+\\.[0-9]+\n")))
            << version.out;
        RunResult help = RunWithBadSetting(program.binary, {"--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(std::regex_search(
            help.out, std::regex(std::string("^[Uu]sage: +") + program.name + "( |\n)")))
            << help.out;
        EXPECT_EQ(help.out.find('\r'), std::string::npos);
    }
}

TEST(HostOptions, KesplayHelpIsTheUsageItsOwnSwitchShows) {
    RunOptions options;
    options.arguments = {"/h"};
    RunResult own = RunProgram(KES_PLAY_BINARY, options);
    ASSERT_EQ(own.exit_code, 255);
    std::string host_lines;
    for (char c : own.out)
        if (c != '\r')
            host_lines += c;
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--help"}, {"/q", "movie.ksq", "--help"}}) {
        RunResult help = RunWithBadSetting(KES_PLAY_BINARY, arguments);
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out, host_lines);
    }
}

} // namespace
