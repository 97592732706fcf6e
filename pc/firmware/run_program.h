// Starts a DOS program on a new virtual PC and returns its exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

class HostEdges;
class Machine;
class ServedFile;
struct Recorders;

// A file the host holds itself, given to the program under an absolute host path.
struct ServedFileEntry {
    std::string host_path;
    std::shared_ptr<ServedFile> file;
};

// What the host needs to know of a DOS program to start it.
struct ProgramInterface {
    std::string_view name;           // the program's name, for --version and messages
    std::string_view switch_letters; // the letters of its switches, in lower case
    std::string usage;               // what --help prints, as host text
    HostEdges* host = nullptr;       // the terminal, window and sound device it may use
    // Called with the recordings the settings opened, before the machine is handed them: a host
    // tool that runs the program in its own process puts in sinks of its own here, to take the
    // screens and the sound as they come.
    std::function<void(Recorders& recorders)> capture = nullptr;
    std::vector<ServedFileEntry> served_files = {}; // opened for these names in place of the disk
    // A host tool that runs the program as one step of its own work gets here the signal that
    // ended the machine (SIGTERM, SIGHUP or SIGQUIT), with exit code 128 plus its number, and its
    // own signal handlers back before the machine shuts down; without it the process ends by
    // the signal, as the program alone would.
    int* ending_signal = nullptr;
};

// Answers --help and --version. Otherwise reads the settings (exit code 125 with one line on
// standard error when one is not understood), bridges `argv` to a DOS command line (exit code 125
// with one line on standard error when it cannot be given to DOS in full), boots the machine, runs
// `program_main` as the DOS program on it, and puts the host back as it was. A program that
// returns from `program_main` ends with exit code 0.
int RunProgram(int argc, char** argv, const ProgramInterface& program,
               void (*program_main)(Machine& machine));

} // namespace pc
