// The program's chain of exit routines and the ways a program ends.
//
// A unit that needs to clean up registers a routine by saving the current head in its own
// variable and putting its routine in `ExitProc`. When the program ends, the head is taken off
// and called, newest first, until the chain is empty; each routine puts the older chain back
// (`ExitProc = SavedExitProc`) before its own work, so a routine that fails halfway still lets
// the older ones run.
#pragma once

#include <cstdint>

namespace support {

using ExitRoutine = void (*)();

extern ExitRoutine ExitProc;
// The exit code the program is ending with, readable by exit routines.
extern uint8_t ExitCode;

// Ends the program: runs the exit chain, then ends the process with `code`.
[[noreturn]] void Terminate(uint8_t code);

// Empties the chain and forgets a pending stop's text: a program started again in the same
// process (a test, a fuzz run) begins as a freshly loaded one.
void ResetExitChain();

} // namespace support
