/*
 * Checks how environment variables become a pc::Settings, and how bad values are refused. The
 * in-process tests pass a map through Read, which stands in for the environment, and look at both
 * the returned settings and the error text. The last test starts the two real programs instead, to
 * see that a bad value ends them with exit code 125 and a single line on stderr.
 */
#include "pc/board/settings.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::optional<pc::Settings> Read(const std::map<std::string, std::string>& env,
                                 std::string* error) {
    // The pointers handed out point into the strings of env, so env must outlive the call. An
    // absent variable gives null, which is not the same as one set to an empty string: an empty
    // KESPC_RECORD is among the refused values below.
    return pc::ReadSettings(
        [&](const char* name) -> const char* {
            auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        },
        error);
}

TEST(Settings, DefaultsWhenNothingIsSet) {
    std::string error;
    auto settings = Read({}, &error);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->clock, pc::ClockMode::Real);
    EXPECT_EQ(settings->display, pc::DisplayKind::Auto);
    EXPECT_EQ(settings->audio, pc::AudioOutput::Auto);
    EXPECT_EQ(settings->card, "sb16 A220 I5 D1 H5");
    EXPECT_EQ(settings->video, pc::VideoAdapter::Cga);
    EXPECT_EQ(settings->memory_kib, 640u);
    EXPECT_FALSE(settings->disk);
    EXPECT_EQ(settings->term_view, pc::TermViewSetting::Auto);
    EXPECT_EQ(settings->term_colors, pc::TermColors::Auto);
}

TEST(Settings, ValuesThatAreUnderstood) {
    std::string error;
    auto settings = Read({{"KESPC_CLOCK", "sim"},
                          {"KESPC_DISPLAY", "window"},
                          {"KESPC_AUDIO", "none"},
                          {"KESPC_VIDEO", "mda"},
                          {"KESPC_MEMORY", "64"},
                          {"KESPC_DISK", "1.5M,250us"},
                          {"KESPC_TERM", "picture"},
                          {"KESPC_COLORS", "256"},
                          {"KESPC_BLOCKS", "sextant"}},
                         &error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->term_view, pc::TermViewSetting::Picture);
    EXPECT_EQ(settings->term_colors, pc::TermColors::Palette256);
    EXPECT_EQ(settings->term_blocks, pc::TermBlocks::Sextant);
    EXPECT_EQ(settings->clock, pc::ClockMode::Sim);
    EXPECT_EQ(settings->display, pc::DisplayKind::Window);
    EXPECT_EQ(settings->video, pc::VideoAdapter::Mda);
    EXPECT_EQ(settings->memory_kib, 64u);
    ASSERT_TRUE(settings->disk);
    // The suffixes are decimal: 1.5M is 1.5 x 1,000,000 bytes a second, and 300k below is 300,000.
    EXPECT_EQ(settings->disk->bytes_per_second, 1500000u);
    EXPECT_EQ(settings->disk->latency, pc::Duration::Microseconds(250));
    settings = Read({{"KESPC_CLOCK", "sim"}, {"KESPC_DISK", "300k"}}, &error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->disk->bytes_per_second, 300000u);
    // Leaving out the part after the comma means no latency, not an error.
    EXPECT_EQ(settings->disk->latency, pc::Duration());
}

TEST(Settings, EachBadValueNamesItsVariable) {
    // 63 and 641 sit just outside the accepted memory sizes: 64 is taken in the test above and 640
    // is the default.
    const std::pair<const char*, const char*> cases[] = {
        {"KESPC_CLOCK", "fast"},     {"KESPC_DISPLAY", "tv"}, {"KESPC_AUDIO", "yes"},
        {"KESPC_VIDEO", "hercules"}, {"KESPC_MEMORY", "63"},  {"KESPC_MEMORY", "641"},
        {"KESPC_MEMORY", "512k"},    {"KESPC_DISK", "fast"},  {"KESPC_DISK", "10k,5s"},
        {"KESPC_DISK", "0"},         {"KESPC_RECORD", ""},    {"KESPC_TRACE", ""},
        {"KESPC_TERM", "pictures"},  {"KESPC_COLORS", "8"},   {"KESPC_COLORS", "truecolor"},
        {"KESPC_BLOCKS", "braille"},
    };
    for (auto [name, value] : cases) {
        std::string error;
        // A disk cost is refused without the sim clock, as the last check shows, so the clock is
        // set here to make the KESPC_DISK cases fail for their own value. The KESPC_CLOCK case
        // overwrites this entry.
        std::map<std::string, std::string> env{{"KESPC_CLOCK", "sim"}};
        env[name] = value;
        EXPECT_FALSE(Read(env, &error)) << name << "=" << value;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
    std::string error;
    EXPECT_FALSE(Read({{"KESPC_DISK", "10k"}}, &error)) << "the disk cost is for the sim clock";
}

TEST(Settings, TheProgramsStopWithExitCode125AndOneLine) {
    using namespace testing_support;
    // Bad card and key texts are tried here and not in the cases above.
    const std::pair<const char*, const char*> cases[] = {
        {"KESPC_CLOCK", "warp"},    {"KESPC_CARD", "sb99"},
        {"KESPC_CARD", "sb16 Q5"},  {"KESPC_KEYS", "Enter Hyper"},
        {"KESPC_TERM", "graphics"}, {"KESPC_TRACE", "/no/such/dir/trace.txt"}};
    for (auto [name, value] : cases) {
        for (const std::string& binary : {KesplayBinary(), KesmuxBinary()}) {
            RunOptions options;
            options.arguments = {"/h"};
            options.environment[name] = value;
            RunResult result = RunProgram(binary, options);
            EXPECT_EQ(result.exit_code, 125) << name << "=" << value;
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
            // Counting the newlines proves that the message is one finished line, with nothing
            // printed after it.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
}

} // namespace
