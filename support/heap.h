// The program's heap: blocks of conventional memory from DOS, addressed by far pointers.
#pragma once

#include "support/machine.h"

#include <cstdint>

namespace support {

// Size of the largest block that can be allocated, in bytes.
int32_t MaxAvail();
// Total free memory, in bytes (the sum of all free blocks).
int32_t MemAvail();
// Allocates `bytes` (1 to 65535+); returns false and leaves `block` null when there is no room.
bool TryGetMem(FarPtr& block, uint32_t bytes);
// As TryGetMem, but a failure is the runtime-error stop 203.
FarPtr GetMem(uint32_t bytes);
void FreeMem(FarPtr block, uint32_t bytes);

} // namespace support
