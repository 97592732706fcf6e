// Whole playback of a short mutated movie file in the sim clock: kesplay plays it, or refuses
// it, without a fault. Built twice: with the sound card and with /q (paced by the timer).
#include "fuzz_harness.h"

#include <string>

#ifndef KES_FUZZ_QUIET
#error "KES_FUZZ_QUIET must be 0 or 1"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file(reinterpret_cast<const char*>(data), size);
    fuzzing::WriteScratchFile("movie.dat", file);
    fuzzing::SetMachineEnvironment({{"KESPC_KEYS", "n Enter"}});
    std::vector<std::string> arguments = {"movie.dat"};
    if (KES_FUZZ_QUIET)
        arguments.push_back("/q");
    fuzzing::RunKesplay(arguments);
    return 0;
}
