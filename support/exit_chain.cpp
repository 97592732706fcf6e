#include "support/exit_chain.h"

#include "support/dos.h"
#include "support/runtime_error.h"
#include "support/text_io.h"

namespace support {

ExitRoutine ExitProc = nullptr;
uint8_t ExitCode = 0;

namespace runtime_detail {
// Set by RunError: the stop's text, printed once the exit chain has run.
std::string PendingErrorText;
} // namespace runtime_detail

void ResetExitChain() {
    ExitProc = nullptr;
    ExitCode = 0;
    runtime_detail::PendingErrorText.clear();
}

void Terminate(uint8_t code) {
    ExitCode = code;
    while (ExitProc) {
        ExitRoutine routine = ExitProc;
        ExitProc = nullptr;
        routine();
    }
    if (!runtime_detail::PendingErrorText.empty()) {
        std::string text = runtime_detail::PendingErrorText;
        runtime_detail::PendingErrorText.clear();
        WriteLine(text);
    }
    DosExit(ExitCode);
}

} // namespace support
