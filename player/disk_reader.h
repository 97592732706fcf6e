// The disk reader and its buffering policy: playback starts with a full ring, pauses to refill
// the whole ring when fewer than three segments are held, and on a key or at the end of the
// file lets what is buffered play out.
#pragma once

#include <cstdint>

namespace player {

// True while the interrupt side takes one chunk per interrupt; false: it plays silence and
// holds the picture. A byte written only by the foreground.
extern volatile uint8_t Playing;

// Segments held below which a successful read pauses playback.
inline constexpr uint16_t kRefillThreshold = 3;

// Fills the ring from the movie file until a key waits or the file fails to give a whole
// segment (end of file or read error), switching Playing by the policy above.
void ReadLoop();
// Waits until the ring is empty or Playing is false.
void DrainLoop();

void ResetDiskReader();

} // namespace player
