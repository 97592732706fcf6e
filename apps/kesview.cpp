// kesview: plays any video at once. kesplay runs on the virtual PC as it always does, and the
// movie it opens is made by the converter while it plays, in this process, on other threads.
#include "convert/conversion.h"
#include "convert/media_file.h"
#include "convert/movie_output.h"
#include "convert/progress_meter.h"
#include "pc/firmware/run_program.h"
#include "pc/host/desktop_host.h"
#include "pc/host/host_options.h"
#include "player/main_sequence.h"
#include "sb/sb_startup.h"
#include "support/program.h"
#include "view/growing_movie.h"
#include "view/view_options.h"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The converter may run this far ahead of the player, and keeps this much behind it (the
// player reads the file once, in order; a second open reads its header again, from the start).
constexpr size_t kBufferBytes = 8u << 20;
constexpr size_t kKeptBehind = 1u << 20;

void ProgramMain() {
    sb::SbProgramStart();
    player::KesplayMain();
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "kesview: %s\n", message.c_str());
    return code;
}

// Ctrl-C and its kin while no machine runs (before it starts, and while the movie is finished
// for --save after it): the half-written movie and a piped input's copy go. Only calls safe in a
// signal handler.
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
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, "\n", 1);
    }
    _exit(128 + signal);
}

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

// The converter's threads take no signals: the machine's thread answers them.
void BlockSignals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) {
        sigaddset(&set, signal);
    }
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGCONT);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// kesplay on the virtual PC, with `movie` on its command line after the switches, and the
// answers typed for the user unless --ask.
int Play(const char* program_path, const view::ViewOptions& options, const std::string& movie,
         std::vector<pc::ServedFileEntry> served) {
    if (const std::string answers = view::AnswerKeys(options, std::getenv("KESPC_VIDEO"));
        !answers.empty()) {
        // The user's own keys come after the answers.
        const char* own = std::getenv("KESPC_KEYS");
        const std::string keys = own && *own ? answers + " " + own : answers;
        setenv("KESPC_KEYS", keys.c_str(), 1);
    }
    std::vector<std::string> words = {program_path};
    words.insert(words.end(), options.player_switches.begin(), options.player_switches.end());
    words.push_back(movie);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pc::DesktopHost host;
    pc::ProgramInterface program{"kesview", player::kSwitchLetters,
                                 pc::HostTextOfDollarText(player::kUsageText), &host};
    program.served_files = std::move(served);
    return support::StartProgram(static_cast<int>(words.size()), argv.data(), program, ProgramMain);
}

} // namespace

int main(int argc, char** argv) {
    view::ViewOptions options;
    std::string error;
    if (const std::optional<int> ended = view::ReadViewCommandLine(argc, argv, options)) {
        return *ended;
    }
    if (convert::IsMovieFile(options.video)) {
        if (options.converter_options_given || !options.save.empty()) {
            return Fail(view::kBadViewCommandLine,
                        options.video + " is a movie already: it plays as it is, without the "
                                        "converter's options or --save");
        }
        return Play(argv[0], options, options.video, {});
    }

    // Everything that can be wrong with the video shows now, before the machine starts.
    av_log_set_level(AV_LOG_QUIET);
    CatchStopSignals();
    // --save's file beyond the size limit is a failed write to report, not a reason to die.
    std::signal(SIGXFSZ, SIG_IGN);
    std::error_code code;
    if (!options.save.empty() && fs::equivalent(options.video, options.save, code)) {
        return Fail(view::kViewFailed,
                    options.save + ": that is the video; give another name for the movie");
    }
    // The converter's threads are started with the signals blocked, so they keep them so.
    BlockSignals(true);
    std::unique_ptr<convert::Conversion> conversion =
        convert::Conversion::Open(options.convert, &error);
    if (!conversion) {
        BlockSignals(false);
        return Fail(view::kViewFailed, error);
    }
    convert::MovieOutput saved;
    // SIGTERM ends the machine by the signal itself: a file with no name yet leaves nothing.
    saved.PreferUnnamed();
    if (!options.save.empty() && !saved.Create(options.save, conversion->header(), &error)) {
        BlockSignals(false);
        return Fail(view::kViewFailed, error);
    }
    auto movie =
        std::make_shared<view::GrowingMovie>(conversion->header(), kBufferBytes, kKeptBehind);
    std::vector<convert::MovieSink*> sinks = {movie.get()};
    if (!options.save.empty()) {
        sinks.push_back(&saved);
    }
    std::string conversion_error;
    bool converted = false;
    std::atomic<bool> finished = false;
    std::thread converter([&] {
        converted = conversion->Run(sinks, nullptr, &conversion_error);
        if (!converted) {
            movie->EndEarly();
        }
        finished = true;
    });
    BlockSignals(false);
    // The movie's name: the saved file's as typed, else the video's own with the movie's
    // extension, in the current directory; so kesplay's command line is the one it gets for the
    // saved movie. The movie is served from memory, whatever the disk holds under that name.
    std::string name = options.save;
    if (!name.empty() && name[0] == '-') {
        // kesplay would read it as a switch: it gets the file by its path, as a user would.
        name = "./" + name;
    }
    if (name.empty()) {
        const std::string stem = fs::path(options.video).stem().string();
        // A name that would read as a switch (standard input is "-") gets a plain one.
        name = (stem.empty() || stem[0] == '-' || stem[0] == '/' ? "movie" : stem) + ".ksq";
    }
    const std::string served_path = fs::absolute(name, code).lexically_normal().string();
    const int played = Play(argv[0], options, name, {{served_path, movie}});

    CatchStopSignals();
    if (options.save.empty() || played != 0) {
        // Nothing more is wanted: a movie left unfinished is not kept.
        movie->Close();
    } else {
        if (!finished.load() && isatty(STDERR_FILENO)) {
            std::fprintf(stderr, "kesview: making the rest of %s (Ctrl-C stops, keeping nothing)\n",
                         options.save.c_str());
        }
        // The rest of the movie is made for the file alone.
        movie->Detach();
    }
    converter.join();
    if (!converted && conversion_error != "stopped") {
        return Fail(played == 0 ? view::kViewFailed : played, conversion_error);
    }
    if (!converted) {
        // The save, when asked for, was abandoned with the movie: nothing is left of it.
        saved.Abandon();
    }
    return played;
}
