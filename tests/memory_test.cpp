/*
 * Checks how the emulated address space answers reads, writes, block moves and fills. Far
 * addresses become linear as segment times 16 plus offset, and many checks write through one form
 * and read through the other. Offsets wrap inside their 64 KiB segment, for single words as well
 * as for blocks.
 */
#include "pc/bus/memory.h"

#include <gtest/gtest.h>

namespace {

using pc::FarPtr;
using pc::Memory;

TEST(Memory, ConventionalVideoRomAndEmptyAddresses) {
    Memory memory(64);
    // 16 KiB of memory fills a 32 KiB window, so 0xBC000 shows the same byte as 0xB8000.
    memory.MapVideo(0xB8000, 0x4000, 0x8000);
    memory.Write8(0x0FFFF, 0x12);
    EXPECT_EQ(memory.Read8(0x0FFFF), 0x12);
    memory.Write8(0x10000, 0x34); // beyond 64 KiB of RAM: nothing there
    EXPECT_EQ(memory.Read8(0x10000), 0xFF);
    memory.Write8(0xB8000, 0x41);
    EXPECT_EQ(memory.Read8(0xBC000), 0x41) << "CGA memory is seen again 16 KiB higher";
    EXPECT_EQ(memory.video_memory()[0], 0x41);
    memory.WriteRom(0xFFFF0, 0xEA);
    memory.Write8(0xFFFF0, 0x00);
    EXPECT_EQ(memory.Read8(0xFFFF0), 0xEA) << "ROM ignores writes";
    EXPECT_EQ(memory.Read8(0xB0000), 0xFF) << "no monochrome memory on a colour card";
}

TEST(Memory, FarAddressesWrapAtOneMebibyteAndWordsInsideTheirSegment) {
    Memory memory(640);
    memory.Write8(0x00005, 0x77);
    // 0xFFFF0 + 0x15 is 0x100005, which wraps to 0x00005.
    EXPECT_EQ(memory.Read8(FarPtr{0xFFFF, 0x0015}), 0x77);
    memory.Write16(FarPtr{0x1000, 0xFFFF}, 0xBBAA);
    EXPECT_EQ(memory.Read8(FarPtr{0x1000, 0xFFFF}), 0xAA);
    EXPECT_EQ(memory.Read8(FarPtr{0x1000, 0x0000}), 0xBB) << "the high byte wraps in the segment";
}

TEST(Memory, BlockMovesMatchSingleByteMoves) {
    Memory memory(640);
    memory.MapVideo(0xB8000, 0x4000, 0x8000);
    for (uint32_t i = 0; i < 0x3000; ++i)
        memory.Write8(0x20000 + i, static_cast<uint8_t>(i * 7));
    // Across a page boundary and into video memory.
    memory.Move(FarPtr{0xB800, 0x0F00}, FarPtr{0x2000, 0x0E00}, 0x800);
    // The destination is the first argument. The source runs from 0x20E00 to 0x215FF and so
    // crosses 0x21000.
    for (uint32_t i = 0; i < 0x800; ++i)
        ASSERT_EQ(memory.Read8(0xB8F00 + i), memory.Read8(0x20E00 + i)) << i;
    // An upward overlapping move repeats the first bytes, as a string move does.
    memory.Move(FarPtr{0x2000, 0x0001}, FarPtr{0x2000, 0x0000}, 16);
    // Byte 0 holds 0 and each copied byte is the source of the next, so zeros spread upward. A
    // copy through a buffer would leave 7 at offset 2.
    for (uint32_t i = 0; i <= 16; ++i)
        EXPECT_EQ(memory.Read8(0x20000 + i), 0) << i;
    // Offsets wrap inside the segment.
    uint8_t bytes[4] = {1, 2, 3, 4};
    // Load copies host bytes into memory and Store copies them out. The four land at FFFE, FFFF,
    // 0000 and 0001.
    memory.Load(FarPtr{0x3000, 0xFFFE}, bytes, 4);
    EXPECT_EQ(memory.Read8(FarPtr{0x3000, 0xFFFF}), 2);
    EXPECT_EQ(memory.Read8(FarPtr{0x3000, 0x0001}), 4);
    uint8_t back[4] = {};
    memory.Store(back, FarPtr{0x3000, 0xFFFE}, 4);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
}

TEST(Memory, FillsWordsAndBytesAcrossPagesAndTheSegmentEnd) {
    Memory memory(640);
    // The count is in units of the last argument: 3 words cover 6 bytes.
    memory.Fill(FarPtr{0x1000, 0x0FFE}, 0x7F7F, 3, 2); // across a page boundary
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(memory.Read8(0x10FFE + i), 0x7F);
    memory.Fill(FarPtr{0x2000, 0xFFFF}, 0x70DB, 2, 2); // words whose bytes straddle the wrap
    EXPECT_EQ(memory.Read8(FarPtr{0x2000, 0xFFFF}), 0xDB);
    EXPECT_EQ(memory.Read8(FarPtr{0x2000, 0x0000}), 0x70);
    EXPECT_EQ(memory.Read8(FarPtr{0x2000, 0x0001}), 0xDB);
    EXPECT_EQ(memory.Read8(FarPtr{0x2000, 0x0002}), 0x70);
    // With one-byte units only the low byte of the value is used, and 0x10 to 0x14 are filled.
    memory.Fill(FarPtr{0x3000, 0x0010}, 0x0041, 5, 1);
    EXPECT_EQ(memory.Read8(FarPtr{0x3000, 0x0014}), 0x41);
    EXPECT_EQ(memory.Read8(FarPtr{0x3000, 0x0015}), 0x00);
}

} // namespace
