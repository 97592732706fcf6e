// The player's entry and main sequence.
#pragma once

#include <cstdint>
#include <string>

namespace player {

// The program's main block: switches, the movie file and its header, the derived values, and
// the playback stages in their fixed order.
void KesplayMain();

// Every player module's state as at the program's start (the ring forgotten, not freed), so
// the program can run again in the same process.
void ResetPlayerModules();

// The I/O factor the player takes for chunks of `stride` bytes when `asked` is asked for: each
// segment holds 2^(factor - 1) chunks and must fit in one 64 KiB block. The player plays whole
// segments only, so a movie of fewer chunks than a segment shows nothing.
uint8_t SegmentIoFactor(uint32_t stride, uint8_t asked);

// The usage text, as printed by /h, /? or a bare command line ("$"-terminated lines).
extern const char* const kUsageText;
// The letters of the switches the player reads.
inline constexpr const char* kSwitchLetters = "h?qxms";

} // namespace player
