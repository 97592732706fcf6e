/*
 * Turns byte counts into DOS paragraph allocations, with each block starting at offset 0 of its
 * own segment.
 */
#include "support/heap.h"

#include "support/dos.h"
#include "support/runtime_error.h"

namespace support {

int32_t MaxAvail() {
    return static_cast<int32_t>(DosLargestFreeBlock()) * 16;
}

int32_t MemAvail() {
    return static_cast<int32_t>(DosTotalFreeBytes());
}

bool TryGetMem(FarPtr& block, uint32_t bytes) {
    block = FarPtr{};
    // Rounds up to whole 16-byte paragraphs: 1 byte takes 1, 17 bytes take 2.
    uint32_t paragraphs = (bytes + 15) / 16;
    if (bytes == 0 || paragraphs > 0xFFFF)
        return false;
    DosResult result = DosAllocate(static_cast<uint16_t>(paragraphs));
    if (!result.ok())
        return false;
    block = FarPtr{result.value, 0};
    return true;
}

FarPtr GetMem(uint32_t bytes) {
    FarPtr block;
    if (!TryGetMem(block, bytes))
        RunError(kHeapOverflow);
    return block;
}

void FreeMem(FarPtr block, uint32_t bytes) {
    (void)bytes;
    // The segment alone identifies the block to DOS.
    if (!block.IsNull())
        DosFree(block.segment);
}

} // namespace support
