// The BLASTER parser on any text: it reads the fields it finds without a fault, and it finds a
// card only in a text with a port, an IRQ and an 8-bit channel.
#include "player/kesplay_program.h"
#include "sb/sb_dsp.h"
#include "sb/sb_startup.h"

#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool HasLetter(std::string_view text, char upper) {
    return text.find(upper) != std::string_view::npos ||
           text.find(static_cast<char>(upper | 0x20)) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    player::ResetKesplay();
    const bool found = sb::ParseBlasterText(text);
    Check(!found || (HasLetter(text, 'A') && HasLetter(text, 'I') && HasLetter(text, 'D')));
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos)
            end = text.size();
        sb::HexToWord(text.substr(at, end - at));
        at = end + 1;
    }
    return 0;
}
