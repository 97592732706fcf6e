// Golden runs: whole kesplay runs in the sim clock, on several cards, quiet and with sound, whose
// every output (exit code, console text, screen recording, sound recordings, trace) is compared
// by size and hash with a baseline kept in tests/golden/<case>.txt. Any change in what is seen,
// heard, traced or printed, or in when it happens, fails here, naming the first record that
// differs (a line of the console or the trace, a screen and its time, a block of sound and its
// sample offset) and showing it as this run has it. A change made on purpose is re-baselined
// with tools/rebaseline_goldens.sh and named in its commit message.
#include "golden_records.h"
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
#include <sstream>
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

struct GoldenRun {
    // One line a file, in a fixed order, each followed by its records' digests.
    std::string summary;
    std::vector<std::pair<std::string, std::string>> outputs; // label, bytes
};

// What one run left behind.
GoldenRun RunCase(const GoldenCase& golden) {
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

    GoldenRun run;
    run.summary = "exit " + std::to_string(result.exit_code) + " signal " +
                  std::to_string(result.signal) + "\n";
    run.outputs = {{"stdout", result.out},
                   {"stderr", result.err},
                   {"trace.txt", ReadFile(dir.File("trace.txt"))}};
    std::vector<std::string> recorded;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("rec")))
        recorded.push_back(entry.path().filename().string());
    std::sort(recorded.begin(), recorded.end());
    for (const std::string& name : recorded)
        run.outputs.push_back({"rec/" + name, ReadFile(dir.File("rec/" + name))});
    for (const auto& [label, bytes] : run.outputs)
        run.summary +=
            SizeAndHash(label, bytes) + golden::DigestLines(golden::Records(label, bytes));
    return run;
}

std::string RunSummary(const GoldenCase& golden) {
    return RunCase(golden).summary;
}

// The baseline's lines of each output: its size and hash, then its digests.
std::map<std::string, std::pair<std::string, std::string>>
BaselineOutputs(const std::string& baseline) {
    std::map<std::string, std::pair<std::string, std::string>> outputs;
    std::istringstream in(baseline);
    std::string line;
    std::string label;
    while (std::getline(in, line)) {
        if (line.rfind("  ", 0) == 0) {
            if (!label.empty())
                outputs[label].second += line + "\n";
            continue;
        }
        label = line.substr(0, line.find(' '));
        outputs[label].first = line + "\n";
    }
    return outputs;
}

// For each output that differs from the baseline: the first record that differs, shown.
std::string Differences(const GoldenRun& run, const std::string& baseline) {
    std::map<std::string, std::pair<std::string, std::string>> expected = BaselineOutputs(baseline);
    std::string report;
    const std::string exit_line = run.summary.substr(0, run.summary.find('\n') + 1);
    if (expected["exit"].first != exit_line)
        report += "the run ended \"" + exit_line.substr(0, exit_line.size() - 1) +
                  "\"; the baseline \"" + expected["exit"].first + "\"\n";
    for (const auto& [label, bytes] : run.outputs) {
        auto found = expected.find(label);
        if (found == expected.end()) {
            report += label + ": the baseline has no such output\n";
            continue;
        }
        if (found->second.first == SizeAndHash(label, bytes))
            continue;
        std::string difference = golden::FirstDifference(label, golden::Records(label, bytes),
                                                         golden::ReadDigests(found->second.second));
        report +=
            difference.empty() ? label + ": differs, though no record's digest does\n" : difference;
    }
    for (const auto& [label, lines] : expected)
        if (label != "exit" &&
            std::none_of(run.outputs.begin(), run.outputs.end(),
                         [&](const auto& output) { return output.first == label; }))
            report += label + ": the run did not write it\n";
    return report;
}

std::string BaselinePath(const GoldenCase& golden) {
    return std::string(KES_SOURCE_DIR) + "/tests/golden/" + golden.name + ".txt";
}

class GoldenRuns : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRuns, MatchBaseline) {
    const GoldenCase& golden = GetParam();
    GoldenRun run = RunCase(golden);
    if (std::getenv("KES_GOLDEN_REBASELINE")) {
        WriteFile(BaselinePath(golden), run.summary);
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(BaselinePath(golden)))
        << "no baseline for " << golden.name << "; make it with tools/rebaseline_goldens.sh";
    const std::string baseline = ReadFile(BaselinePath(golden));
    if (run.summary != baseline)
        ADD_FAILURE() << "the run of " << golden.name << " differs from its baseline:\n"
                      << Differences(run, baseline);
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
