// The bridge from the host's command line to a DOS program's command tail.
//
// Each host argument is one of three kinds, in this order:
// 1. A host path: it has a "/" after its first character (`/home/ann/clip.ksq`, `./clip.ksq`,
//    `clips/clip.ksq`, `~/clip.ksq` as the shell expands it).
// 2. A switch of the program: it starts with "/" or "-" and is that character alone or is
//    followed by one of the program's switch letters (`/q`, `-X3`, `/s1.5`). It is passed on as
//    typed, even when the host has a file of that name.
// 3. A host path again: it names an existing host file or directory (`clip.ksq`, `/vmlinuz`),
//    or it holds a blank or another character that a command tail cannot carry in a parameter.
// Anything else (an unknown switch, the name of a missing file) is passed on as typed.
//
// A host path reaches the program as a DOS name on a drive of its own directory, `D:\NAME`
// (drives D: to Z:, one per directory): NAME is the file's own name when it is a DOS name of at
// most eight characters and an extension of at most three, else a short alias such as
// `MYHOLI~1.KSQ`. A plain name in the current directory that already is such a DOS name is passed
// on as typed. So the program sees short, DOS-shaped names, whatever the host path's length,
// and the console text the host shows names each file as the user typed it.
//
// A tail longer than DOS's 126 characters is not cut: the bridge fails with a message.
#pragma once

#include "pc/firmware/host_file_system.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct DosCommandLine {
    std::string tail; // with a blank before each parameter, as DOS keeps it
    HostFileSystem files;
};

inline constexpr size_t kMaxCommandTail = 126;

// `arguments` are the host's arguments after the program's name; `switch_letters` the letters
// of the program's switches, in lower case. None, with `error` set, when the tail does not fit
// or the files' directories need more drives than there are.
std::optional<DosCommandLine> BridgeCommandLine(const std::vector<std::string>& arguments,
                                                std::string_view switch_letters,
                                                std::string* error);

// Whether `name` is a DOS file name: one to eight characters, optionally a dot and one to three
// more, of letters, digits and the marks DOS allows.
bool IsShortDosName(std::string_view name);

} // namespace pc
