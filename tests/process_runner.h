// Runs one of the project's programs as a child process, as a black-box test sees it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
    int exit_code = -1; // the exit status, or -1 when a signal ended the child
    int signal = 0;     // the signal that ended it, or 0
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
};

struct RunOptions {
    std::vector<std::string> arguments;             // after the program's name
    std::map<std::string, std::string> environment; // set on top of a clean base (see below)
    std::vector<std::string> unset;                 // variables to remove
    std::string input;                              // standard input (closed after it)
    std::string directory;                          // working directory; empty: the current one
    int timeout_seconds = 120;
    // When set, this signal is sent to the child once `signal_after_ms` have passed since the
    // start, or, when `signal_after_file` is set, since that file appeared.
    int signal = 0;
    int signal_after_ms = 0;
    std::string signal_after_file;
};

// Runs `binary`. The child's environment is the parent's with every KESPC_ and BLASTER variable
// removed, then KESPC_CLOCK=sim and KESPC_DISPLAY=none, then `environment` on top.
RunResult RunProgram(const std::string& binary, const RunOptions& options);

// A new empty directory under the system's temporary directory, removed by the destructor.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The names of everything in the directory, sorted: a test sees what was left behind.
    std::vector<std::string> Names() const;

  private:
    std::string path_;
};

// The full name of `program` in the first directory of PATH that has it as an executable.
std::optional<std::string> FindOnPath(const std::string& program);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The binaries under test.
std::string KesplayBinary();
std::string KesmuxBinary();

} // namespace testing_support
