// Golden runs: whole kesplay runs in the sim clock, on several cards, quiet and with sound, whose
// every output (exit code, console text, screen recording, sound recordings, trace) is compared
// by size and hash with a baseline kept in tests/golden/<case>.txt. Any change in what is seen,
// heard, traced or printed, or in when it happens, fails here. A change made on purpose is
// re-baselined with tools/rebaseline_goldens.sh and named in its commit message.
#include "player_fixture.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using testing_support::WriteFile;

enum class Movie { Demo, Short22k, Short11k, Short44k };

struct GoldenCase {
    const char* name;
    Movie movie;
    const char* card;
    std::vector<std::string> switches;
    std::map<std::string, std::string> environment = {};
};

void PrintTo(const GoldenCase& golden, std::ostream* out) {
    *out << golden.name;
}

std::string MovieFileBytes(Movie movie) {
    switch (movie) {
    case Movie::Demo:
        return ReadFile(std::string(KES_BUILD_DIR) + "/kestova.dat");
    case Movie::Short22k: // 30 fps
        return player_testing::MovieBytes(90, 22050, 735);
    case Movie::Short11k: // 15 fps
        return player_testing::MovieBytes(45, 11025, 735);
    case Movie::Short44k: // 30 fps
        return player_testing::MovieBytes(60, 44100, 1470);
    }
    return {};
}

// 64-bit FNV-1a: enough to tell any change of a file, and small enough to write by hand.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string SizeAndHash(const std::string& label, const std::string& bytes) {
    char line[160];
    std::snprintf(line, sizeof line, "%s %zu %016" PRIx64 "\n", label.c_str(), bytes.size(),
                  Fnv1a(bytes));
    return line;
}

// What one run left behind, one line a file, in a fixed order.
std::string RunSummary(const GoldenCase& golden) {
    TempDirectory dir;
    WriteFile(dir.File("movie.dat"), MovieFileBytes(golden.movie));
    std::filesystem::create_directory(dir.File("rec"));
    RunOptions options;
    options.arguments = golden.switches;
    options.arguments.push_back("movie.dat");
    options.directory = dir.path();
    options.environment = golden.environment;
    options.environment["KESPC_KEYS"] = "n Enter";
    options.environment["KESPC_CARD"] = golden.card;
    options.environment["KESPC_RECORD"] = dir.File("rec");
    options.environment["KESPC_TRACE"] = dir.File("trace.txt");
    RunResult result = RunProgram(testing_support::KesplayBinary(), options);

    std::string summary = "exit " + std::to_string(result.exit_code) + " signal " +
                          std::to_string(result.signal) + "\n";
    summary += SizeAndHash("stdout", result.out);
    summary += SizeAndHash("stderr", result.err);
    summary += SizeAndHash("trace.txt", ReadFile(dir.File("trace.txt")));
    std::vector<std::string> recorded;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("rec")))
        recorded.push_back(entry.path().filename().string());
    std::sort(recorded.begin(), recorded.end());
    for (const std::string& name : recorded)
        summary += SizeAndHash("rec/" + name, ReadFile(dir.File("rec/" + name)));
    return summary;
}

std::string BaselinePath(const GoldenCase& golden) {
    return std::string(KES_SOURCE_DIR) + "/tests/golden/" + golden.name + ".txt";
}

class GoldenRuns : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRuns, MatchBaseline) {
    const GoldenCase& golden = GetParam();
    std::string summary = RunSummary(golden);
    if (std::getenv("KES_GOLDEN_REBASELINE")) {
        WriteFile(BaselinePath(golden), summary);
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(BaselinePath(golden)))
        << "no baseline for " << golden.name << "; make it with tools/rebaseline_goldens.sh";
    EXPECT_EQ(summary, ReadFile(BaselinePath(golden)))
        << "the run of " << golden.name << " differs from its baseline";
}

// The same inputs give the same run, byte for byte.
TEST(GoldenRunsDeterminism, TwoRunsAreIdentical) {
    GoldenCase golden{"demo_sb16", Movie::Demo, "sb16", {}};
    EXPECT_EQ(RunSummary(golden), RunSummary(golden));
}

const GoldenCase kCases[] = {
    {"demo_sb16", Movie::Demo, "sb16", {}},
    {"demo_sb16_quiet", Movie::Demo, "sb16", {"/q"}},
    {"demo_sbpro_x1", Movie::Demo, "sbpro", {"/x1"}},
    {"demo_awe32", Movie::Demo, "awe32", {}},
    {"demo_sb1", Movie::Demo, "sb1", {}},
    {"short22k_sb1_x1", Movie::Short22k, "sb1", {"/x1"}},
    {"short22k_sb1_x4", Movie::Short22k, "sb1", {"/x4"}},
    {"short22k_sb2_x1", Movie::Short22k, "sb2", {"/x1"}},
    {"short22k_sb2_x4", Movie::Short22k, "sb2", {"/x4"}},
    {"short22k_sbpro_x1", Movie::Short22k, "sbpro", {"/x1"}},
    {"short22k_sbpro_x4", Movie::Short22k, "sbpro", {"/x4"}},
    {"short22k_sb16_x1", Movie::Short22k, "sb16", {"/x1"}},
    {"short22k_sb16_x4", Movie::Short22k, "sb16", {"/x4"}},
    {"short22k_awe32_x1", Movie::Short22k, "awe32", {"/x1"}},
    {"short22k_awe32_x4", Movie::Short22k, "awe32", {"/x4"}},
    {"short22k_quiet_x1", Movie::Short22k, "sb16", {"/q", "/x1"}},
    {"short22k_quiet_x4", Movie::Short22k, "none", {"/q"}},
    {"short22k_mono_mda", Movie::Short22k, "sb16", {"/m"}, {{"KESPC_VIDEO", "mda"}}},
    {"short22k_vga", Movie::Short22k, "sb16", {}, {{"KESPC_VIDEO", "vga"}}},
    {"short22k_nocard", Movie::Short22k, "none", {}},
    {"short11k_sb2", Movie::Short11k, "sb2", {}},
    {"short11k_sb16_double", Movie::Short11k, "sb16", {"/s2"}},
    {"short11k_quiet", Movie::Short11k, "sbpro", {"/q", "/x2"}},
    {"short44k_sbpro2", Movie::Short44k, "sbpro2", {}},
    {"short44k_sb16_x1", Movie::Short44k, "sb16", {"/x1"}},
    {"short44k_disk", Movie::Short44k, "sb16", {}, {{"KESPC_DISK", "300k,5ms"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, GoldenRuns, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
