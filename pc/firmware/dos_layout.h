// Where DOS and the program sit in conventional memory.
//
//   0000h-03FFh  interrupt vectors         0400h-04FFh  BIOS data area
//   0070h:0000h  DOS code and data (its list of lists at 0080h:0010h)
//   0100h        memory block: the program's environment (32 paragraphs)
//   0121h        memory block: the program (PSP, then code, data and stack)
//   0532h        memory block: free, up to the top of conventional memory
#pragma once

#include <cstdint>

namespace pc::dos_layout {

inline constexpr uint16_t kDosCodeSegment = 0x0070;
inline constexpr uint16_t kListOfListsSegment = 0x0080;
inline constexpr uint16_t kListOfListsOffset = 0x0010;
inline constexpr uint16_t kFirstBlock = 0x0100; // the arena's first block header
inline constexpr uint16_t kEnvironmentParagraphs = 0x20;
inline constexpr uint16_t kEnvironmentSegment = kFirstBlock + 1;
inline constexpr uint16_t kProgramBlock = kEnvironmentSegment + kEnvironmentParagraphs;
inline constexpr uint16_t kPspSegment = kProgramBlock + 1;
inline constexpr uint16_t kProgramParagraphs = 0x410; // PSP, 8 KiB code, 8 KiB data and stack
inline constexpr uint16_t kCodeSegment = kPspSegment + 0x10;
inline constexpr uint16_t kDataSegment = kCodeSegment + 0x200;
inline constexpr uint16_t kFreeBlock = kPspSegment + kProgramParagraphs;

} // namespace pc::dos_layout
