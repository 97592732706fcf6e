// The muxing loop of kesmux and the program itself.
#pragma once

namespace encoder {

// Writes the movie file: the header, then for each frame from StartFrame to EndFrame its dump
// followed by the next ChunkSize bytes of audio; ends with a summary line.
void MuxChunks();

// Every module of kesmux as a freshly loaded program has it: the runtime's exit chain and
// standard input, the encoder's state, the dialogue's input. The program's start calls it, so a
// program started again in the same process (a test, a fuzz run) begins from the same state.
void ResetKesmux();

// The whole program: its state reset, work buffer and header, the dialogue, then MuxChunks.
void KesmuxMain();

} // namespace encoder
