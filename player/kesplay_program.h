// kesplay as a DOS program: its one reset and its start.
#pragma once

namespace player {

// Every module of kesplay as a freshly loaded program has it: the runtime's exit chain and
// standard input, the player's modules, the sound driver. The program's start calls it, so a
// program started again in the same process (a test, a fuzz run) begins from the same state.
void ResetKesplay();

// The program: its state reset, the driver's start (its exit routine in the chain), then the
// main sequence.
void KesplayProgram();

} // namespace player
