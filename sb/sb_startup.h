// The sound driver's start-of-program set-up.
#pragma once

namespace sb {

// Allocates the default DmaBuffer and puts SbExitProc at the head of the exit chain, so the
// driver's shutdown runs however the program ends. Runs in quiet mode too.
void SbProgramStart();

// Puts every module of the driver back to its program-load state (for tests).
void ResetDriver();

} // namespace sb
