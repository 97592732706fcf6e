// The sound start-up stage and the stop at the end of playback in sound mode: the card, once
// set up here, plays DmaBuffer in a loop and its block interrupts pace the whole playback.
#pragma once

#include <cstdint>

namespace player {

// The largest AudioChunkSize the driver's buffer can hold twice over (SbSetBufferSize takes at
// most 16107 bytes).
inline constexpr uint16_t kLargestSoundChunk = 8053;
// The fastest rate the /s factor may ask for.
inline constexpr uint16_t kFastestScaledRate = 45454;

// Stage 16 in sound mode: SbInit, the buffer filled with silence, the presenter in
// BlockDoneHook, the /s factor, and the looping output. Ends the program with fatal error 4,
// INT 1Ch put back first, when the card cannot be used.
void SoundStartup();
// The stop in FinishPlayback: the card's output ends and the hook is the driver's again.
void SoundStop();

// The sample rate for a /s factor: the rate times the factor, cut toward zero, at most 45454.
// A factor that is not above zero (also a missing or unreadable one, which reads as 0) leaves
// the rate as it is.
uint16_t ScaledSampleRate(uint16_t rate, double factor);

} // namespace player
