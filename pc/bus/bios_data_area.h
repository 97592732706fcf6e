// Addresses in the BIOS data area (segment 0040h) that the virtual PC's BIOS keeps.
#pragma once

#include <cstdint>

namespace pc::bios_data {

inline constexpr uint32_t kBiosDataBase = 0x400;
// Linear addresses.
inline constexpr uint32_t kEquipment = 0x410;
inline constexpr uint32_t kMemorySize = 0x413;
inline constexpr uint32_t kKeyboardHead = 0x41A; // offsets from 0040h, as the BIOS keeps them
inline constexpr uint32_t kKeyboardTail = 0x41C;
inline constexpr uint16_t kKeyboardBufferStart = 0x1E;
inline constexpr uint16_t kKeyboardBufferEnd = 0x3E;
inline constexpr uint32_t kVideoMode = 0x449;
inline constexpr uint32_t kScreenColumns = 0x44A;
inline constexpr uint32_t kPageSize = 0x44C;
inline constexpr uint32_t kPageStart = 0x44E;
inline constexpr uint32_t kCursorPositions = 0x450; // eight pages: column, row
inline constexpr uint32_t kCursorShape = 0x460;     // end line, start line
inline constexpr uint32_t kActivePage = 0x462;
inline constexpr uint32_t kCrtcPort = 0x463;
inline constexpr uint32_t kModeControl = 0x465;
inline constexpr uint32_t kPalette = 0x466;
inline constexpr uint32_t kTickCount = 0x46C;
inline constexpr uint32_t kMidnightFlag = 0x470;
inline constexpr uint32_t kScreenRows = 0x484; // rows minus one (EGA and later)

// Ticks in a day: the count wraps to 0 when it reaches this.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

} // namespace pc::bios_data
