// The values the start-up sets for every other part of the player, and the player's counters.
#pragma once

#include "player/movie_stream.h"
#include "support/machine.h"

#include <cstdint>

namespace player {

// /x when it is not given: 8 chunks a segment.
inline constexpr uint8_t kDefaultIoFactor = 4;

struct PlaybackValues {
    uint8_t QuietMode = 0;
    uint8_t MonoMode = 0;
    uint8_t IoFactor = kDefaultIoFactor;
    uint8_t ChunkShift = 3;
    uint8_t ChunkMask = 7;
    uint16_t SampleRate = 0;
    uint16_t AudioChunkSize = 0;
    uint16_t DmaLength = 0;
    uint16_t ChunkStride = 0;
    uint8_t FrameRate = 0;
    support::FarPtr ScreenBase{0xB800, 0};
};

extern PlaybackValues Values;
extern MovieStream Movie;

// Counters, all 0 at program load.
struct PlaybackCounters {
    int32_t TickCount = 0;
    // Passes of the reader's loops: wider than the program's other counters, since a long movie
    // makes more of them than 32 bits hold.
    int64_t IdleCount = 0;
    int32_t IdlePerTick = 0;
    int32_t DiskTicks = 0;
    uint16_t PauseCount = 0;
};

extern volatile PlaybackCounters Counters;

// Puts every value and counter back to its program-load state (for tests).
void ResetPlaybackState();

} // namespace player
