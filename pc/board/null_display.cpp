#include "pc/board/null_display.h"

#include <cerrno>
#include <unistd.h>

namespace pc {

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void NullDisplay::ConsoleText(std::string_view bytes) {
    WriteAll(1, bytes);
}

} // namespace pc
