// The KESPC_ settings and the keystroke script. The input's lines are the values of the
// variables below, in order. Every value is read without a fault; a refusal is one line that
// names its variable; an accepted card setting gives its BLASTER text.
#include "fuzz_lines.h"
#include "pc/board/settings.h"
#include "pc/board/sound_card.h"
#include "pc/chips/keys.h"

#include <cstdlib>
#include <string>

namespace {

constexpr std::array<const char*, 10> kVariables = {
    "KESPC_CLOCK",  "KESPC_DISPLAY", "KESPC_AUDIO", "KESPC_VIDEO",  "KESPC_CARD",
    "KESPC_MEMORY", "KESPC_DISK",    "KESPC_KEYS",  "KESPC_RECORD", "KESPC_TRACE",
};

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto values = fuzzing::SplitLines<kVariables.size()>(data, size);
    auto lookup = [&values](const char* name) -> const char* {
        for (size_t i = 0; i < kVariables.size(); ++i)
            if (std::string(name) == kVariables[i])
                return values[i] ? values[i]->c_str() : nullptr;
        return nullptr;
    };
    std::string error;
    const std::optional<pc::Settings> settings = pc::ReadSettings(lookup, &error);
    if (!settings) {
        Check(error.rfind("KESPC_", 0) == 0 && error.find('\n') == std::string::npos);
        return 0;
    }
    error.clear();
    const auto keys = pc::ParseKeyScript(settings->keys, &error);
    Check(keys.has_value() || !error.empty());
    if (keys) {
        std::optional<int64_t> last;
        for (const pc::ScriptedKey& key : *keys) {
            if (key.at_ns) {
                Check(*key.at_ns >= 0 && (!last || *key.at_ns >= *last));
                last = key.at_ns;
            }
        }
    }
    if (const std::optional<pc::CardConfig> card = pc::ParseCardSetting(settings->card))
        pc::BlasterText(*card);
    return 0;
}
