// The programs kesexport runs: kesplay, to its end, and ffmpeg, fed frames through a pipe.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kesexport {

// The file `program` names in a directory of PATH, when one holds it as an executable.
std::optional<std::string> FindOnPath(const std::string& program);

// The directory of the running executable (from /proc/self/exe), empty when it cannot be read.
std::string OwnDirectory();

// The environment of this process with the named variables replaced (or added), for a child.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

struct ChildOptions {
    std::string program;                  // a path
    std::vector<std::string> arguments;   // after the program's name
    std::vector<std::string> environment; // NAME=value, the child's whole environment
    std::string directory;                // the child's working directory; empty: ours
    std::string output_path;              // standard output goes to this file; empty: /dev/null
    std::string error_path;               // standard error likewise
    bool input_pipe = false; // standard input from a pipe (input()); otherwise /dev/null
};

struct ChildEnd {
    int exit_code = -1; // -1 when a signal ended it
    int signal = 0;

    bool succeeded() const { return exit_code == 0; }
    std::string Describe() const; // "exit code 3", "signal 11 (Segmentation fault)"
};

class Child {
  public:
    // Nothing, with one line in `error`, when the program cannot be started.
    static std::optional<Child> Start(const ChildOptions& options, std::string* error);
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    // The write end of the input pipe; -1 without one or once closed.
    int input() const { return input_; }
    void CloseInput();
    // Waits for the child to end. An interrupt of kesexport (Interrupted()) asks it to stop.
    ChildEnd Wait();

  private:
    Child(pid_t pid, int input) : pid_(pid), input_(input) {}
    pid_t pid_;
    int input_;
};

// SIGINT, SIGTERM and SIGHUP set a flag instead of ending kesexport, so that the children are
// stopped and the temporary files removed; SIGPIPE is ignored, so a dead ffmpeg shows as a
// failed write.
void CatchInterrupts();
bool Interrupted();

} // namespace kesexport
