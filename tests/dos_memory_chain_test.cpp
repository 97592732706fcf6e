// DOS memory calls over a chain of blocks that the program has damaged: each call answers
// error 7 and returns, instead of walking the damage for ever.
#include "machine_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

class DamagedArenaTest : public testing_support::MachineTest {
  protected:
    pc::Registers Call(uint8_t function, uint16_t bx, uint16_t es = 0) {
        pc::Registers r;
        r.set_ah(function);
        r.bx = bx;
        r.es = es;
        machine_->SoftwareInterrupt(0x21, r);
        return r;
    }
    // A block of `paragraphs` taken from DOS; its header is the paragraph before it.
    uint16_t Take(uint16_t paragraphs) {
        pc::Registers r = Call(0x48, paragraphs);
        EXPECT_FALSE(r.carry());
        return r.ax;
    }
    uint32_t HeaderAddress(uint16_t block) {
        return uint32_t{static_cast<uint16_t>(block - 1)} << 4;
    }
    void SetHeader(uint16_t block, uint8_t type, uint16_t size) {
        machine_->memory().Write8(HeaderAddress(block), type);
        machine_->memory().Write16(HeaderAddress(block) + 3, size);
    }
    void ExpectArenaTrashed(const pc::Registers& r) {
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ax, 7);
    }
};

TEST_F(DamagedArenaTest, SizeRunningPastTheTopOfMemoryIsError7) {
    Boot();
    uint16_t block = Take(16);
    // The block now claims to reach past FFFFh: the next header would wrap to low memory.
    SetHeader(block, 'M', 0xFFFF);
    ExpectArenaTrashed(Call(0x48, 16));
    ExpectArenaTrashed(Call(0x48, 0xFFFF));
    ExpectArenaTrashed(Call(0x4A, 8, block));
}

TEST_F(DamagedArenaTest, BadTypeByteAfterAFreeBlockIsError7) {
    Boot();
    uint16_t first = Take(16);
    uint16_t second = Take(16);
    Take(16);
    // A free block followed by a header whose type byte was overwritten, owner left free.
    EXPECT_FALSE(Call(0x49, 0, first).carry());
    EXPECT_FALSE(Call(0x49, 0, second).carry());
    machine_->memory().Write8(HeaderAddress(second), 'x');
    ExpectArenaTrashed(Call(0x48, 64));
    ExpectArenaTrashed(Call(0x4A, 8, first));
}

TEST_F(DamagedArenaTest, SoundChainStillAllocatesAndMerges) {
    Boot();
    uint16_t first = Take(16);
    uint16_t second = Take(16);
    EXPECT_FALSE(Call(0x49, 0, first).carry());
    EXPECT_FALSE(Call(0x49, 0, second).carry());
    // The two freed neighbours join: 16 + 1 + 16 paragraphs fit where they were.
    EXPECT_EQ(Take(33), first);
}

} // namespace
