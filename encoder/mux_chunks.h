// The muxing loop of kesmux and the program itself.
#pragma once

namespace encoder {

// Writes the movie file: the header, then for each frame from StartFrame to EndFrame its dump
// followed by the next ChunkSize bytes of audio; ends with a summary line.
void MuxChunks();

// The whole program: work buffer and header, the dialogue, then MuxChunks.
void KesmuxMain();

} // namespace encoder
