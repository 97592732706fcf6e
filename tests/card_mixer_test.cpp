/*
 * Checks the registers of SbMixer for each chip it can stand for: reset values, the bits that are
 * kept, registers that are absent, older registers that share state with newer ones, and the
 * card's resources and pending interrupts. Most tests walk a table, build a mixer for the case,
 * write by register index and compare what reads back. A register may return other bits than were
 * written, so the expected values are those of the read side. The last test goes through the
 * separate index and data ports instead.
 */
#include "pc/chips/card_mixer.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace pc {
namespace {

using Chip = SbMixer::Chip;

// A mixer on IRQ 5 with DMA channels 1 and 5. The callback captures the interrupt bits by value,
// because it outlives this function's parameter.
SbMixer Make(Chip chip, uint8_t interrupts = 0) {
    return SbMixer(chip, {5, 1, 5}, [interrupts] { return interrupts; });
}

// A register index with the value written to it or expected from it.
struct RegisterValue {
    uint8_t index;
    uint8_t value;
};

TEST(SbMixerTest, ResetValuesOfEachChip) {
    struct Case {
        Chip chip;
        std::initializer_list<RegisterValue> registers;
    };
    const Case cases[] = {
        {Chip::Ct1335, {{0x02, 0x08}, {0x06, 0x08}, {0x08, 0x00}, {0x0A, 0x00}}},
        {Chip::Ct1345,
         {{0x04, 0x99},
          {0x0A, 0x11},
          {0x0C, 0x11},
          {0x0E, 0x11},
          {0x22, 0x99},
          {0x26, 0x99},
          {0x28, 0x11},
          {0x2E, 0x11}}},
        {Chip::Ct1745,
         {{0x30, 0xC0}, {0x31, 0xC0}, {0x32, 0xC0}, {0x33, 0xC0}, {0x34, 0xC0}, {0x35, 0xC0},
          {0x36, 0x00}, {0x37, 0x00}, {0x38, 0x00}, {0x39, 0x00}, {0x3A, 0x00}, {0x3B, 0x00},
          {0x3C, 0x1F}, {0x3D, 0x15}, {0x3E, 0x0B}, {0x3F, 0x00}, {0x40, 0x00}, {0x41, 0x00},
          {0x42, 0x00}, {0x43, 0x00}, {0x44, 0x80}, {0x45, 0x80}, {0x46, 0x80}, {0x47, 0x80},
          {0x22, 0xCC}, {0x04, 0xCC}, {0x26, 0xCC}, {0x28, 0x00}, {0x2E, 0x00}, {0x0A, 0x00}}},
    };
    for (const Case& c : cases) {
        SbMixer mixer = Make(c.chip);
        for (auto [index, value] : c.registers) {
            // Each register is first moved away from its reset value, or the test would pass even
            // if the reset did nothing. For 0x08 in register 0x02 of the Ct1335, 0xF7 is written
            // and 0x06 is kept.
            mixer.Write(index, static_cast<uint8_t>(~value));
            EXPECT_NE(mixer.Read(index), value) << std::hex << int(index);
        }
        mixer.Write(0x00, 0x5A); // any value resets
        for (auto [index, value] : c.registers)
            EXPECT_EQ(mixer.Read(index), value)
                << std::hex << "chip " << int(c.chip) << " register " << int(index);
    }
}

TEST(SbMixerTest, RegistersKeepOnlyTheirBits) {
    // Bits that differ between the two readings can be written; bits set in both are fixed at one.
    // Register 0x0A of the Ct1345 reads 0x17 and 0x11, so only 0x06 is stored.
    struct Case {
        Chip chip;
        uint8_t index;
        uint8_t after_ff;
        uint8_t after_00;
    };
    for (const Case& c : std::initializer_list<Case>{
             {Chip::Ct1335, 0x02, 0x0E, 0x00},
             {Chip::Ct1335, 0x0A, 0x06, 0x00},
             {Chip::Ct1345, 0x22, 0xFF, 0x11},
             {Chip::Ct1345, 0x0A, 0x17, 0x11},
             {Chip::Ct1345, 0x0C, 0x3F, 0x11},
             {Chip::Ct1345, 0x0E, 0x33, 0x11},
             {Chip::Ct1745, 0x30, 0xF8, 0x00},
             {Chip::Ct1745, 0x3B, 0xC0, 0x00},
             {Chip::Ct1745, 0x3D, 0x7F, 0x00},
             {Chip::Ct1745, 0x43, 0x01, 0x00},
             {Chip::Ct1745, 0x44, 0xF0, 0x00},
         }) {
        SbMixer mixer = Make(c.chip);
        mixer.Write(c.index, 0xFF);
        EXPECT_EQ(mixer.Read(c.index), c.after_ff)
            << int(c.chip) << std::hex << " " << int(c.index);
        mixer.Write(c.index, 0x00);
        EXPECT_EQ(mixer.Read(c.index), c.after_00)
            << int(c.chip) << std::hex << " " << int(c.index);
    }
}

TEST(SbMixerTest, RegistersAChipLacksReadOpenBus) {
    struct Case {
        Chip chip;
        uint8_t index;
    };
    for (const Case& c : std::initializer_list<Case>{{Chip::None, 0x22},
                                                     {Chip::Ct1335, 0x22},
                                                     {Chip::Ct1345, 0x02},
                                                     {Chip::Ct1345, 0x30},
                                                     {Chip::Ct1345, 0x82},
                                                     {Chip::Ct1745, 0x0C},
                                                     {Chip::Ct1745, 0x48}}) {
        SbMixer mixer = Make(c.chip);
        // Zero is written first, so a register that did store it would read 0x00 and not 0xFF.
        mixer.Write(c.index, 0x00);
        EXPECT_EQ(mixer.Read(c.index), 0xFF) << int(c.chip) << std::hex << " " << int(c.index);
    }
}

// What the driver writes on a 4.xx card reads back as it wrote it.
TEST(SbMixerTest, SixteenClassVolumesReadBackAsWritten) {
    SbMixer mixer = Make(Chip::Ct1745);
    // These values use only the top five bits, so masking takes nothing away. Register 0x31 comes
    // twice, to show that a later write replaces the earlier one.
    for (RegisterValue write : {RegisterValue{0x30, 0xF8},
                                {0x31, 0x00},
                                {0x3A, 0xA0},
                                {0x32, 0xF8},
                                {0x33, 0xF8},
                                {0x31, 0x80}}) {
        mixer.Write(write.index, write.value);
        EXPECT_EQ(mixer.Read(write.index), write.value) << std::hex << int(write.index);
    }
    // The 3Ch-43h switches and gains come back exactly after a save and restore.
    for (uint8_t index = 0x3C; index <= 0x43; ++index) {
        uint8_t saved = mixer.Read(index);
        // The complement in between makes the restore change something. Register 0x3D holds 0x15
        // after reset, goes to 0x6A and must return to 0x15.
        mixer.Write(index, static_cast<uint8_t>(~saved));
        mixer.Write(index, saved);
        EXPECT_EQ(mixer.Read(index), saved);
    }
}

TEST(SbMixerTest, SixteenClassCompatibilityRegistersMapOntoTheNewOnes) {
    SbMixer mixer = Make(Chip::Ct1745);
    // An old register holds two 4-bit levels, left in the high nibble. Each goes to the top of its
    // own new register with the next bit set as well, except that 0 stays 0: 0xF becomes 0xF8 and
    // 0 becomes 0x00.
    mixer.Write(0x22, 0xF0);
    EXPECT_EQ(mixer.Read(0x30), 0xF8);
    EXPECT_EQ(mixer.Read(0x31), 0x00);
    mixer.Write(0x04, 0x9A);
    EXPECT_EQ(mixer.Read(0x32), 0x98);
    EXPECT_EQ(mixer.Read(0x33), 0xA8);
    // Reading joins the top nibbles again, 0x98 and 0xA8 to 0x9A, so the added bit does not show.
    EXPECT_EQ(mixer.Read(0x04), 0x9A);
    // The link works the other way too: a write to the new register shows in the old one's right
    // level.
    mixer.Write(0x37, 0x78);
    EXPECT_EQ(mixer.Read(0x28) & 0x0F, 0x07);
    // This level has three bits, moved to the top five with the lower two filled: 7 becomes 0xF8
    // and reads back as 7.
    mixer.Write(0x0A, 0x07);
    EXPECT_EQ(mixer.Read(0x3A), 0xF8);
    EXPECT_EQ(mixer.Read(0x0A), 0x07);
}

TEST(SbMixerTest, ProClassSaveAndRestoreIsExact) {
    // Whatever a register holds, writing back what it reads leaves it as it was.
    SbMixer mixer = Make(Chip::Ct1345);
    for (uint8_t index : {0x22, 0x04, 0x26, 0x28, 0x2E, 0x0C, 0x0E, 0x0A}) {
        // All 256 values are tried in each of the eight registers. The zero written between save
        // and restore makes sure that the value comes from the restore.
        for (int value = 0; value < 256; ++value) {
            mixer.Write(index, static_cast<uint8_t>(value));
            uint8_t saved = mixer.Read(index);
            mixer.Write(index, 0x00);
            mixer.Write(index, saved);
            ASSERT_EQ(mixer.Read(index), saved) << std::hex << int(index) << " " << value;
        }
    }
    mixer.Write(0x22, 0x99);
    EXPECT_EQ(mixer.Read(0x22), 0x99);
    mixer.Write(0x22, 0xF8);
    // The mask drops bits 0 and 4, which read as ones on this chip. What is left is 7 in bits 5 to
    // 7 and 4 in bits 1 to 3.
    EXPECT_EQ(mixer.Read(0x22) & 0xEE, 0xE8) << "levels 7 and 4";
}

TEST(SbMixerTest, ProClassFilterAndStereoBits) {
    SbMixer mixer = Make(Chip::Ct1345);
    EXPECT_FALSE(mixer.stereo_output());
    // Reading first and adding the switches keeps the register's other bits.
    mixer.Write(0x0E, mixer.Read(0x0E) | SbMixer::kStereoSwitch | SbMixer::kOutputFilterOff);
    EXPECT_TRUE(mixer.stereo_output());
    EXPECT_TRUE(mixer.Read(0x0E) & SbMixer::kOutputFilterOff);
    mixer.Write(0x0C, mixer.Read(0x0C) | SbMixer::kHighLowPass);
    EXPECT_TRUE(mixer.Read(0x0C) & SbMixer::kHighLowPass);
    mixer.Write(0x00, 0x00);
    EXPECT_FALSE(mixer.stereo_output());

    SbMixer sixteen = Make(Chip::Ct1745);
    // On this chip the same write must not turn stereo on, even with all bits set.
    sixteen.Write(0x0E, 0xFF);
    EXPECT_FALSE(sixteen.stereo_output());
}

TEST(SbMixerTest, SixteenClassShowsResourcesAndPendingInterrupts) {
    // IRQ 2, 5, 7 and 10 show as bits 0 to 3. Each DMA channel sets the bit of its own number: 1
    // and 5 give 0x02 + 0x20 = 0x22, and channel 1 given twice gives just 0x02.
    struct Case {
        SbMixer::Resources resources;
        uint8_t irq_select;
        uint8_t dma_select;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{5, 1, 5}, 0x02, 0x22},
             {{10, 3, 7}, 0x08, 0x88},
             {{7, 0, 6}, 0x04, 0x41},
             {{2, 1, 1}, 0x01, 0x02},
         }) {
        SbMixer mixer(Chip::Ct1745, c.resources, [] { return uint8_t{0}; });
        // Writing all ones must not change what the two registers show, which comes from the
        // resources given at construction.
        mixer.Write(0x80, 0xFF);
        mixer.Write(0x81, 0xFF);
        EXPECT_EQ(mixer.Read(0x80), c.irq_select) << int(c.resources.irq);
        EXPECT_EQ(mixer.Read(0x81), c.dma_select) << int(c.resources.dma8);
    }
    // Register 0x82 passes on the bits of the callback as they are.
    EXPECT_EQ(Make(Chip::Ct1745, 0x01).Read(0x82), 0x01);
    EXPECT_EQ(Make(Chip::Ct1745, 0x03).Read(0x82), 0x03);
}

TEST(SbMixerTest, IndexAndDataPorts) {
    SbMixer mixer = Make(Chip::Ct1745);
    // The index is set first and stays selected for both the write and the read of the data port.
    // 0x42 fits the register's seven bits and differs from its reset value of 0x15.
    mixer.WriteIndex(0x3D);
    mixer.WriteData(0x42);
    EXPECT_EQ(mixer.ReadData(), 0x42);
    EXPECT_EQ(mixer.Read(0x3D), 0x42);
}

} // namespace
} // namespace pc
