// kesconvert: any video becomes a movie for kesplay. An ordinary host program: it needs no
// window, sound device or virtual PC.
#include "convert/conversion.h"
#include "convert/convert_options.h"
#include "convert/movie_output.h"
#include "convert/progress_meter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Ctrl-C and its kin (SIGTERM, SIGHUP, SIGQUIT): the half-written movie goes, the bar's line
// ends, and the exit code says which signal it was. Only calls that are safe in a signal handler.
extern "C" void StopOnSignal(int signal) {
    const char* temporary = convert::MovieOutput::TemporaryPathForSignal();
    if (temporary[0] != '\0') {
        unlink(temporary);
    }
    const char* spool = convert::SpoolPathForSignal();
    if (spool[0] != '\0') {
        unlink(spool);
    }
    if (convert::ProgressMeter::Showing()) {
        const char line_end[] = "\n";
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line_end, 1);
    }
    _exit(128 + signal);
}

} // namespace

int main(int argc, char** argv) {
    convert::ConvertOptions options;
    if (const std::optional<int> ended =
            convert::ReadConvertCommandLine(argc, argv, options, convert::kBadCommandLine)) {
        return *ended;
    }
    struct sigaction action {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal the caller ignores stays ignored: under nohup a hangup must not end the
        // conversion, nor Ctrl-C one a shell started in the background.
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
    // A file beyond the size limit, or a pipe whose reader has gone, is a failed write to report
    // (and the half-written movie and a piped input's copy to remove), not a reason to die.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Every problem reaches the user as one line of our own.
    av_log_set_level(AV_LOG_QUIET);
    const bool show_progress = !options.quiet && isatty(STDERR_FILENO);
    return convert::RunConversion(options, show_progress);
}
