/*
 * Runs the program under test as a child process and collects its output, exit code or ending
 * signal. RunProgram builds a controlled environment, forks, then serves the child's three pipes
 * from one poll loop, which also sends a requested signal and enforces the time limit. The child
 * is reaped after the loop, so a result is returned only once it has ended. Helpers around it find
 * programs on the path, read and write files, and keep a temporary directory for the lifetime of
 * an object.
 */
#include "process_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

std::string KesplayBinary() {
    return KES_PLAY_BINARY;
}

std::string KesmuxBinary() {
    return KES_MUX_BINARY;
}

RunResult RunProgram(const std::string& binary, const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = entry.substr(0, eq);
        // Settings from the caller's shell must not change a test's outcome, so these variables
        // are dropped before the defaults are added.
        if (name.rfind("KESPC_", 0) == 0 || name == "BLASTER")
            continue;
        env[name] = entry.substr(eq + 1);
    }
    env["KESPC_CLOCK"] = "sim";
    env["KESPC_DISPLAY"] = "none";
    // Applied after the defaults, so a test can replace them. The removals come last and win over
    // both.
    for (const auto& [name, value] : options.environment)
        env[name] = value;
    for (const auto& name : options.unset)
        env.erase(name);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep the write end of its own input pipe, or it would never see the
        // end of its input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(126);
        std::vector<std::string> env_text;
        for (const auto& [name, value] : env)
            env_text.push_back(name + "=" + value);
        std::vector<char*> envp;
        // The pointers refer into env_text, so they are taken after it is complete: growing the
        // vector could move the strings.
        for (auto& text : env_text)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{binary};
        args.insert(args.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execve(binary.c_str(), argv.data(), envp.data());
        // Reached only if execve fails. Exit code 127 marks that and 126 a failed change of
        // directory. _exit skips the exit handlers and buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end of the output pipes, reading them would never report the
    // end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child may exit without reading all its input. The write then fails with an error instead
    // of killing the test process, where the signal stays ignored from here on.
    signal(SIGPIPE, SIG_IGN);

    RunResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of a large input could deadlock with a child that is itself blocked on
        // a full output pipe.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    time_t deadline = time(nullptr) + options.timeout_seconds;
    // The signal's delay counts from the start, or from when the awaited file appears.
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    bool signal_pending = options.signal != 0;
    bool file_seen = options.signal_after_file.empty();
    while (out_open || err_open) {
        if (signal_pending) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            struct stat file {};
            if (!file_seen && stat(options.signal_after_file.c_str(), &file) == 0) {
                file_seen = true;
                // Restarts the delay, so signal_after_ms is measured from the file's appearance.
                started = now;
            }
            long elapsed_ms =
                (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
            if (file_seen && elapsed_ms >= options.signal_after_ms) {
                kill(child, options.signal);
                signal_pending = false;
            }
        }
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        // Wakes every 10 ms while a signal is due, to send it close to its time, and otherwise
        // once a second for the deadline.
        if (poll(fds, n, signal_pending ? 10 : 1000) < 0 && errno != EINTR)
            break;
        if (time(nullptr) > deadline) {
            // The output gathered so far is still returned, and the wait below reports how the
            // child ended.
            kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w =
                    write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if (w < 0 || written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool is_out = fds[i].fd == out_pipe[0];
            // Zero is the end of the stream. The loop ends when both output and error have closed.
            if (r <= 0) {
                (is_out ? out_open : err_open) = false;
                continue;
            }
            (is_out ? result.out : result.err).append(buffer, static_cast<size_t>(r));
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// Takes the first match in PATH order and skips empty entries, so the current directory is not
// searched through them.
std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/" + program;
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> TempDirectory::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

TempDirectory::TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/kes-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!mkdtemp(text.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = text.data();
}

TempDirectory::~TempDirectory() {
    // Passing an error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

} // namespace testing_support
