// The interrupt side of playback: one chunk per block period. The frame goes to the text
// screen at once; in sound mode the chunk's audio goes into the half of DmaBuffer the card has
// just finished, so it is heard one block period after its picture is seen.
#pragma once

#include <cstdint>

namespace player {

// Chunks presented since program load; ChunkCounter AND ChunkMask is the next chunk's index
// within the segment at Tail. Wraps at 65536, which every ChunkMask + 1 divides.
extern volatile uint16_t ChunkCounter;

// Called through BlockDoneHook, in interrupt context with interrupts disabled.
void PresentChunk();
// The same for the 80x25 monochrome screen: only the frame's characters, into columns 20 to 59.
void PresentChunkMono();

void ResetChunkPresenter();

} // namespace player
