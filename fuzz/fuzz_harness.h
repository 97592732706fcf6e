// What the fuzz targets share: running kesplay and kesmux in the fuzzer's own process, each run
// from a clean program state, in the sim clock, with files in a scratch directory of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

// A directory made under the current one (the programs take relative names only: a parameter
// that starts with "/" is a switch), removed with everything in it when the process ends.
const std::string& ScratchDirectory();

// Writes `bytes` to `name` inside the scratch directory.
void WriteScratchFile(const std::string& name, std::string_view bytes);

// Removes every file of the scratch directory that is not in `keep`.
void CleanScratchDirectory(const std::vector<std::string>& keep);

// Every KESPC_ setting and BLASTER unset, then the sim clock, no display, no sound device and
// `variables` on top.
void SetMachineEnvironment(const std::map<std::string, std::string>& variables);

// Runs `program_main` as a DOS program with the host command line `argv` (argv[0] the
// program's name; the switch letters are kesplay's), inside the scratch directory, and gives
// its exit code.
int RunInScratch(std::vector<std::string> argv, void (*program_main)());

// A command line's words, as a shell splits it at blanks and tabs.
std::vector<std::string> SplitAtBlanks(std::string_view line);

// Runs a program as its main() would, inside the scratch directory, after putting every module
// of that program back to its state at load time. Gives the exit code.
int RunKesplay(const std::vector<std::string>& arguments);
// kesmux with `answers` as its standard input (kept in the scratch directory as kAnswersFile).
int RunKesmux(std::string_view answers);
inline constexpr const char* kAnswersFile = "answers.txt";

// The console output of the programs goes nowhere (the fuzzer reports on standard error),
// unless KES_FUZZ_SHOW_OUTPUT is set, for a look at what one input does.
void SilenceStandardOutput();

// A little-endian movie header and chunks of frames and audio that follow it.
std::string MovieHeader(uint16_t sample_rate, uint16_t chunk_size, uint8_t flags);
std::string MovieChunks(int chunks, uint16_t chunk_size, uint8_t flags);

} // namespace fuzzing
