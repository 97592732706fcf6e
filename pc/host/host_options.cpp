/*
 * Answers --help and --version on standard output before a program does its own work, and turns
 * "$"-terminated DOS text into host text.
 */
#include "pc/host/host_options.h"

#include <cstdio>

#ifndef KES_VERSION
#error "KES_VERSION is set by the build"
#endif

namespace pc {

std::string_view ProjectVersion() {
    return KES_VERSION;
}

std::optional<int> AnswerHostOptions(int argc, char** argv, std::string_view program,
                                     std::string_view usage, bool options_end) {
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (options_end && word == "--")
            break;
        help = help || word == "--help";
        version = version || word == "--version";
    }
    // The whole line is scanned first, so --help wins over --version in either order.
    if (!help && !version)
        return std::nullopt;
    std::string text;
    if (help)
        text = usage;
    else
        text = std::string(program) + " " + std::string(ProjectVersion()) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Buffered output may fail only when flushed, so the flush runs even after a short write.
    if (std::fflush(stdout) != 0 || !written) {
        std::fprintf(stderr, "%.*s: cannot write to standard output\n",
                     static_cast<int>(program.size()), program.data());
        return 1;
    }
    return 0;
}

// Without a "$" the whole text is taken; "Hi\r\n$x" gives "Hi\n", and a lone CR is dropped too.
std::string HostTextOfDollarText(std::string_view text) {
    std::string host;
    for (char c : text) {
        if (c == '$')
            break;
        if (c != '\r')
            host += c;
    }
    return host;
}

} // namespace pc
