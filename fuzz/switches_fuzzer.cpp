// The switch unit on any host command line, as the host's bridge passes it to DOS: every query
// answers without a fault, and the answers agree with each other.
#include "fuzz_harness.h"
#include "support/switches.h"

#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool IsSwitch(const std::string& parameter) {
    return parameter[0] == '/' || parameter[0] == '-';
}

void QueryEverySwitch() {
    const uint16_t count = support::ParamCount();
    uint16_t non_switches = 0;
    for (uint16_t i = 1; i <= count; ++i) {
        const std::string parameter = support::ParamStr(i);
        Check(!parameter.empty() && parameter.size() <= 255);
        for (char c : parameter)
            Check(static_cast<uint8_t>(c) > ' ');
        if (!IsSwitch(parameter))
            Check(support::NonSwitchParam(++non_switches) == parameter);
    }
    Check(support::ParamStr(0).empty() && support::ParamStr(count + 1).empty());
    Check(support::NonSwitchCount() == non_switches);
    Check(support::NonSwitchParam(non_switches + 1).empty());
    for (int letter = 1; letter < 256; ++letter) {
        const char c = static_cast<char>(letter);
        const uint16_t at = support::FindSwitch(c);
        Check(at <= count && support::SwitchPresent(c) == (at != 0));
        if (at != 0) {
            Check(IsSwitch(support::ParamStr(at)));
            support::SwitchInt(c);
            support::SwitchReal(c);
        } else {
            Check(support::SwitchInt(c) == 0 && support::SwitchReal(c) == 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A command line is C text: it ends at the first NUL.
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\0'));
    fuzzing::SetMachineEnvironment({});
    std::vector<std::string> argv = {"switches"};
    for (std::string& word : fuzzing::SplitAtBlanks(line))
        argv.push_back(std::move(word));
    fuzzing::RunInScratch(argv, QueryEverySwitch);
    return 0;
}
