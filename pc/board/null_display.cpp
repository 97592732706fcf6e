/*
 * Sends console text straight to descriptor 1 and keeps the error of the first write there that
 * failed, for StandardOutputError to report.
 */
#include "pc/board/null_display.h"

#include <cerrno>
#include <unistd.h>

namespace pc {
namespace {

int g_standard_output_error = 0;

} // namespace

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so ENOSPC stands in.
            if (fd == 1 && g_standard_output_error == 0)
                g_standard_output_error = n < 0 ? errno : ENOSPC;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

int StandardOutputError() {
    return g_standard_output_error;
}

void NullDisplay::ConsoleText(std::string_view bytes) {
    WriteAll(1, bytes);
}

} // namespace pc
