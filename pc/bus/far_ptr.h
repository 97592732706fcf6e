// A real-mode far address: segment and offset, 20-bit linear address segment * 16 + offset.
#pragma once

#include <cstdint>

namespace pc {

struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;

    // The 8088 has 20 address lines: FFFFh:0010h and above wrap to the bottom of memory.
    constexpr uint32_t linear() const {
        return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
    }
    constexpr bool IsNull() const { return segment == 0 && offset == 0; }
    // Offset arithmetic inside the segment, wrapping at 64 KiB as the processor does.
    constexpr FarPtr operator+(uint16_t bytes) const {
        return FarPtr{segment, static_cast<uint16_t>(offset + bytes)};
    }
    constexpr bool operator==(const FarPtr&) const = default;
};

} // namespace pc
