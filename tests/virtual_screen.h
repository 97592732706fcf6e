// An X server of a test's own (Xvfb), for the tests that look at what kesplay shows on an X
// display: started on a display number it picks itself, so tests run side by side, and ended
// with the test.
#pragma once

#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace testing_support {

// Starts `words` (the program found on PATH) with `environment` and the file actions given: its
// process id, or 0 when it could not be started.
inline pid_t SpawnWith(const std::vector<std::string>& words,
                       const std::vector<std::string>& environment,
                       const posix_spawn_file_actions_t* actions) {
    std::vector<std::string> argv_text = words, env_text = environment;
    std::vector<char*> argv, envp;
    for (std::string& word : argv_text)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
        return 0;
    return pid;
}

// The environment this test program runs in, entry by entry.
inline std::vector<std::string> OwnEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

class VirtualScreen {
  public:
    VirtualScreen() {
        int fds[2];
        if (!FindOnPath("Xvfb") || pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_ = SpawnWith({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          "1024x768x24", "-nolisten", "tcp"},
                         OwnEnvironment(), &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty()) {
            name_ = ":" + number;
            display_ = XOpenDisplay(name_.c_str());
            // A window that goes away between two requests is an error to look past, where
            // Xlib's own handler would end the test program.
            XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        }
    }
    ~VirtualScreen() {
        if (display_)
            XCloseDisplay(display_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // The open connection to the server, or null when it could not be started.
    Display* display() const { return display_; }
    // Its display name, as DISPLAY takes it.
    const std::string& name() const { return name_; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = 0;
    std::string name_;
    Display* display_ = nullptr;
};

} // namespace testing_support
