/*
 * Finds and runs another program as a child process, with chosen environment, directory and
 * redirected streams. Child::Start spawns it and hands back a Child that owns the process id and,
 * if asked for, the write end of its input pipe; Wait collects how it ended. CatchInterrupts has
 * to be called first if a signal is to be passed on to the child, because Wait acts on the flag
 * its handler sets.
 */
#include "export/export_child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kesexport {
namespace {

// The handler does nothing but set this flag. It is not cleared again, so later waits see the
// interrupt too.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

// An entry without '=' is returned whole, since find then gives npos.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

} // namespace

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "";
    size_t start = 0;
    // The `<=` lets an empty last entry count: "a:" yields "a" and then the current directory, and
    // an empty PATH yields the current directory alone.
    while (start <= directories.size()) {
        const size_t end = std::min(directories.find(':', start), directories.size());
        // An empty PATH entry is the current directory, as the shell takes it.
        std::string directory = directories.substr(start, end - start);
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        struct stat status {};
        // Directories can pass the X_OK test as well, so the regular-file check is needed.
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::string OwnDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

// Inherited entries that share a name with an override are left out first, so the child does not
// see both values.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> names;
    for (const std::string& entry : overrides)
        names.push_back(NameOf(entry));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (std::find(names.begin(), names.end(), NameOf(text)) == names.end())
            environment.push_back(text);
    }
    environment.insert(environment.end(), overrides.begin(), overrides.end());
    return environment;
}

std::string ChildEnd::Describe() const {
    if (signal != 0)
        return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exit code " + std::to_string(exit_code);
}

// On failure the reason goes to `error`, which must not be null, and nothing stays open.
std::optional<Child> Child::Start(const ChildOptions& options, std::string* error) {
    int pipe_ends[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the child; if the child held it, its own input
    // would never reach an end. The copy made on descriptor 0 does not inherit that flag.
    if (options.input_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input_pipe)
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto redirect = [&actions](int fd, const std::string& path) {
        posix_spawn_file_actions_addopen(&actions, fd, path.empty() ? "/dev/null" : path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    redirect(1, options.output_path);
    redirect(2, options.error_path);
    // The actions run in the order added, so relative output paths are opened from the parent's
    // directory, before the change.
    if (!options.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

    std::vector<std::string> words = {options.program};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    // These pointers refer into `words`, which must stay unchanged until posix_spawn returns;
    // `envp` depends on `environment` in the same way.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The child starts with the default handlers and an empty mask whatever kesexport set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signal);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (options.input_pipe)
        close(pipe_ends[0]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        if (options.input_pipe)
            close(pipe_ends[1]);
        *error = "cannot run " + options.program + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    return Child(pid, pipe_ends[1]);
}

// The source is emptied so that its destructor neither signals the process nor closes the pipe.
Child::Child(Child&& other) noexcept : pid_(other.pid_), input_(other.input_) {
    other.pid_ = 0;
    other.input_ = -1;
}

// A child that was not waited for is asked to stop and then reaped.
Child::~Child() {
    CloseInput();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void Child::CloseInput() {
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

// Closes the input first, since a child that reads to the end of its input would otherwise not
// finish. After an interrupt it sends SIGTERM once and goes on waiting.
ChildEnd Child::Wait() {
    CloseInput();
    ChildEnd end;
    bool asked_to_stop = false;
    int status = 0;
    for (;;) {
        if (Interrupted() && !asked_to_stop) {
            kill(pid_, SIGTERM);
            asked_to_stop = true;
        }
        if (waitpid(pid_, &status, 0) >= 0)
            break;
        if (errno != EINTR)
            return end;
    }
    // The id may be reused once the child is reaped, so the destructor must not signal it.
    pid_ = 0;
    if (WIFEXITED(status))
        end.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait or a write in progress returns, and the flag is looked at.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // With SIGPIPE ignored, writing to a child that has gone fails with EPIPE instead of ending
    // this process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() {
    return g_interrupted != 0;
}

} // namespace kesexport
