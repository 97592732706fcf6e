// SegmentRing: the buffer between the disk reader and the interrupt side.
//
// Up to 255 heap blocks ("segments") of whole chunks, each filled by one file read. The reader
// fills Segments[Head] and publishes it with AdvanceHead; the presenter plays Segments[Tail]
// and hands it back with AdvanceTail. One segment always stays free, so Head = Tail means
// empty and the ring holds at most LastIndex filled segments.
#pragma once

#include "support/machine.h"

#include <cstdint>

namespace player {

class SegmentRing {
  public:
    static constexpr uint16_t kTableSize = 256;
    static constexpr uint16_t kMostSegments = 255;

    // Takes segments of `segment_size` bytes while the largest free heap block is larger than
    // the segment plus `reserve`, so that `reserve` bytes stay in one piece for later needs.
    SegmentRing(uint16_t segment_size, int32_t reserve);
    virtual ~SegmentRing();
    SegmentRing(const SegmentRing&) = delete;
    SegmentRing& operator=(const SegmentRing&) = delete;

    void AdvanceHead();
    void RetreatHead();
    // Interrupt side only.
    void AdvanceTail();
    bool IsEmpty() const { return Tail == Head; }
    bool IsFull() const { return Used == LastIndex; }

    support::FarPtr Segments[kTableSize];
    uint16_t LastIndex;
    // Head has one writer (the foreground), Tail one (the interrupt side); Used is changed by
    // both, each change one step the other side cannot split.
    volatile uint16_t Head;
    volatile uint16_t Tail;
    volatile uint16_t Used;
    uint16_t SegmentSize;
};

// The player's one ring, in static storage: constructed at start-up, destroyed at the end of
// playback, null outside that time. A program that ends another way leaves it to DOS, which
// frees the program's memory at exit.
extern SegmentRing* Ring;

// Start-up stage: builds the ring for 2^ChunkShift chunks a segment, reports it, and refuses
// to play when the heap gives fewer than the two segments a working ring needs.
void CreateRing();
// Frees every segment.
void DestroyRing();

inline constexpr int32_t kRingReserve = 4096;
// Fatal error code of the refusal; DOS's own code for "insufficient memory".
inline constexpr uint8_t kRingTooSmallCode = 8;
inline constexpr const char* kRingTooSmallMessage =
    "Not enough memory for two buffer segments; cannot play.";

} // namespace player
