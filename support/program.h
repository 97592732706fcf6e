// Starting a program: the runtime's set-up before the program's main block, and its end.
#pragma once

#include "pc/firmware/run_program.h"

namespace support {

// Runs `main` as a DOS program on the virtual PC and returns its exit code. Before `main`, the
// runtime takes over Ctrl-Break (INT 23h), so a break ends the program with exit code 255
// through the exit chain; when `main` returns, the program ends with exit code 0, also through
// the exit chain.
// `program` tells the host how to start it (its switch letters, its --help text).
int StartProgram(int argc, char** argv, const pc::ProgramInterface& program, void (*main)());

} // namespace support
