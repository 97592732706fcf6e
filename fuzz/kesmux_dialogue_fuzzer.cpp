// The kesmux dialogue fed any answers: it writes a movie or refuses, without a fault. Frame
// dumps clip0.dmp to clip3.dmp and the sound clip.raw are at hand.
#include "fuzz_harness.h"

#include <string>

namespace {

void WriteFixture() {
    for (int k = 0; k < 4; ++k) {
        std::string dump(4000, static_cast<char>(0x41 + k));
        fuzzing::WriteScratchFile("clip" + std::to_string(k) + ".dmp", dump);
    }
    std::string sound(3000, '\0');
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<char>(0x80 + ((i / 20) % 2 ? 40 : -40));
    fuzzing::WriteScratchFile("clip.raw", sound);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string answers(reinterpret_cast<const char*>(data), size);
    // Names stay inside the scratch directory.
    if (answers.find_first_of("/\\") != std::string::npos)
        return 0;
    // An answer may name a fixture file as the output: each run starts from fresh ones.
    fuzzing::CleanScratchDirectory({});
    WriteFixture();
    fuzzing::SetMachineEnvironment({});
    fuzzing::RunKesmux(answers);
    return 0;
}
