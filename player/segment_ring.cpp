#include "player/segment_ring.h"

#include "player/playback_values.h"
#include "support/console.h"
#include "support/heap.h"
#include "support/text_io.h"

#include <new>
#include <string>

namespace player {

SegmentRing* Ring = nullptr;

namespace {

alignas(SegmentRing) unsigned char RingStorage[sizeof(SegmentRing)];

// Used is shared with the interrupt side; the foreground's changes are made with interrupts
// masked so that the read-modify-write is one step to the presenter.
void ChangeUsedMasked(volatile uint16_t& used, int16_t step) {
    uint16_t flags = support::SaveFlags();
    support::DisableInterrupts();
    used = static_cast<uint16_t>(used + step);
    support::RestoreFlags(flags);
}

} // namespace

SegmentRing::SegmentRing(uint16_t segment_size, int32_t reserve)
    : Segments{}, LastIndex(0), Head(0), Tail(0), Used(0), SegmentSize(segment_size) {
    uint16_t count = 0;
    while (true) {
        // Each segment is one block, so only the largest block counts, not the total free.
        int32_t largest = support::MaxAvail();
        if (static_cast<int32_t>(SegmentSize) + reserve >= largest)
            break;
        if (count == kMostSegments)
            break;
        if (!support::TryGetMem(Segments[count], SegmentSize))
            break;
        ++count;
    }
    LastIndex = static_cast<uint16_t>(count - 1);
}

SegmentRing::~SegmentRing() {
    // A ring that got no segment has LastIndex 65535 over null entries: stay inside the table,
    // and let FreeMem pass over the nulls.
    for (uint32_t i = 0; i <= LastIndex && i < kMostSegments; ++i)
        support::FreeMem(Segments[i], SegmentSize);
    LastIndex = 0;
    Head = 0;
    Tail = 0;
    SegmentSize = 0;
    Used = 0;
}

void SegmentRing::AdvanceHead() {
    if (IsFull())
        return;
    uint16_t head = static_cast<uint16_t>(Head + 1);
    if (head > LastIndex)
        head = 0;
    Head = head;
    ChangeUsedMasked(Used, +1);
}

void SegmentRing::RetreatHead() {
    if (IsEmpty())
        return;
    uint16_t head = static_cast<uint16_t>(Head - 1);
    if (head > LastIndex)
        head = LastIndex;
    Head = head;
    ChangeUsedMasked(Used, -1);
}

void SegmentRing::AdvanceTail() {
    if (IsEmpty())
        return;
    uint16_t tail = static_cast<uint16_t>(Tail + 1);
    if (tail > LastIndex)
        tail = 0;
    Tail = tail;
    Used = static_cast<uint16_t>(Used - 1);
}

void CreateRing() {
    int32_t free_before = support::MemAvail();
    uint16_t segment_size = static_cast<uint16_t>(Values.ChunkStride << Values.ChunkShift);
    Ring = new (RingStorage) SegmentRing(segment_size, kRingReserve);
    // With one segment the empty ring is already full and the reader could never fill it;
    // with none there is nothing to read into.
    if (Ring->LastIndex == 0 || Ring->LastIndex == 0xFFFF) {
        DestroyRing();
        support::FatalError(kRingTooSmallCode, kRingTooSmallMessage);
    }
    int32_t used_kib = (free_before - support::MemAvail()) / 1024;
    int32_t free_kib = support::MaxAvail() / 1024;
    support::WriteLine("Ring buffer established with " + std::to_string(Ring->LastIndex) + "x" +
                       std::to_string(Ring->SegmentSize) + "-byte segments using " +
                       std::to_string(used_kib) + " KiB (" + std::to_string(free_kib) +
                       " KiB free)");
}

void DestroyRing() {
    if (Ring == nullptr)
        return;
    Ring->~SegmentRing();
    Ring = nullptr;
}

} // namespace player
