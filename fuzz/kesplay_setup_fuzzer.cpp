// kesplay from start to end under any command line, host BLASTER text and machine settings: it
// plays a short movie, or refuses with its message, without a fault. The input's lines are the
// command line, then BLASTER, KESPC_CARD, KESPC_VIDEO, KESPC_MEMORY, KESPC_KEYS and KESPC_DISK
// (a line starting with "!" leaves its variable unset). The clock is sim, with no display and
// no sound device.
#include "fuzz_harness.h"
#include "fuzz_lines.h"
#include "pc/chips/keys.h"

#include <map>
#include <string>

namespace {

constexpr std::array<const char*, 6> kVariables = {
    "BLASTER", "KESPC_CARD", "KESPC_VIDEO", "KESPC_MEMORY", "KESPC_KEYS", "KESPC_DISK",
};

// Keys this far into the run are not waited for: every second of machine time costs host time.
constexpr int64_t kLatestKeyNs = int64_t{60} * 1000 * 1000 * 1000;

bool WaitsTooLong(const std::string& script) {
    const auto keys = pc::ParseKeyScript(script, nullptr);
    if (keys)
        for (const pc::ScriptedKey& key : *keys)
            if (key.at_ns && *key.at_ns > kLatestKeyNs)
                return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SilenceStandardOutput();
    const std::string movie = fuzzing::MovieHeader(8000, 400, 0) + fuzzing::MovieChunks(2, 400, 0);
    fuzzing::WriteScratchFile("m.dat", movie);
    fuzzing::WriteScratchFile("kestova.dat", movie);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto values = fuzzing::SplitLines<1 + kVariables.size()>(data, size);
    std::map<std::string, std::string> environment;
    for (size_t i = 0; i < kVariables.size(); ++i)
        if (values[i + 1])
            environment[kVariables[i]] = *values[i + 1];
    if (environment.count("KESPC_KEYS") && WaitsTooLong(environment["KESPC_KEYS"]))
        return 0;
    fuzzing::SetMachineEnvironment(environment);
    fuzzing::RunKesplay(fuzzing::SplitAtBlanks(values[0].value_or("")));
    return 0;
}
