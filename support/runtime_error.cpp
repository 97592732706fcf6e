#include "support/runtime_error.h"

#include "support/exit_chain.h"

#include <cstdio>

namespace support {

namespace runtime_detail {
extern std::string PendingErrorText;
} // namespace runtime_detail

std::string RuntimeErrorText(uint8_t number, uint16_t segment, uint16_t offset) {
    char text[48];
    std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.", number, segment, offset);
    return text;
}

void RunError(uint8_t number, SourceLocation where) {
    // The location: the program's code segment, counted from the program's start as the
    // runtime reports it, and the line of the failing call standing for its offset.
    static bool stopping = false;
    if (!stopping) {
        stopping = true;
        runtime_detail::PendingErrorText =
            RuntimeErrorText(number, 0x0000, static_cast<uint16_t>(where.line()));
    }
    Terminate(number);
}

} // namespace support
