/*
 * Initialises interrupt controllers with their command words, raises request lines and checks
 * which vector each acknowledge returns and what stays in the request and in-service registers.
 * Most tests use a master and slave pair, where two callbacks log device requests and ended
 * interrupts by IRQ number. The usual path is raise, acknowledge, then an end-of-interrupt command
 * (EOI), which lets waiting lines through. The last three tests drive a single chip through
 * registers 0 and 1, and there acknowledge returns the line number instead of a vector.
 */
#include "pc/chips/i8259.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using pc::InterruptControllers;
using Chip = pc::InterruptControllers::Chip;

// The pair as a PC/AT BIOS leaves it: vectors 08h and 70h, slave on line 2, all lines unmasked.
class PicPairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pics_.on_request = [this](int irq) { requests_.push_back(irq); };
        pics_.on_end_of_interrupt = [this](int irq) { eois_.push_back(irq); };
        for (uint8_t icw : {0x11, 0x08, 0x04, 0x01})
            MasterOut(icw == 0x11 ? 0x20 : 0x21, icw);
        for (uint8_t icw : {0x11, 0x70, 0x02, 0x01})
            SlaveOut(icw == 0x11 ? 0xA0 : 0xA1, icw);
        // Must follow the four words: only after the sequence does a write to the odd port set the
        // mask.
        MasterOut(0x21, 0x00);
        SlaveOut(0xA1, 0x00);
    }

    void MasterOut(uint16_t port, uint8_t value) { pics_.master()->WriteByte(port, value); }
    void SlaveOut(uint16_t port, uint8_t value) { pics_.slave()->WriteByte(port, value); }
    uint8_t MasterIn(uint16_t port) { return pics_.master()->ReadByte(port); }

    InterruptControllers pics_;
    std::vector<int> requests_;
    std::vector<int> eois_;
};

TEST_F(PicPairTest, LowestLineWinsAndLowerRequestsWaitForItsEoi) {
    pics_.RaiseIrq(4);
    pics_.RaiseIrq(1);
    pics_.RaiseIrq(3);
    EXPECT_EQ(requests_, (std::vector<int>{4, 1, 3}));
    EXPECT_EQ(pics_.irr(Chip::Master), 0x1A);

    for (uint8_t vector : {0x09, 0x0B, 0x0C}) {
        ASSERT_TRUE(pics_.InterruptPending());
        EXPECT_EQ(pics_.Acknowledge(), vector);
        EXPECT_EQ(pics_.isr(Chip::Master), 1 << (vector - 8));
        EXPECT_FALSE(pics_.InterruptPending()) << "a lower line must wait while one is in service";
        MasterOut(0x20, 0x20);
    }
    EXPECT_EQ(eois_, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(pics_.irr(Chip::Master), 0);
    EXPECT_FALSE(pics_.InterruptPending());
}

TEST_F(PicPairTest, HigherLineNestsIntoLowerOneAndEoisUnwind) {
    pics_.RaiseIrq(5);
    EXPECT_EQ(pics_.Acknowledge(), 0x0D);
    pics_.RaiseIrq(5);
    EXPECT_FALSE(pics_.InterruptPending()) << "the same line is held while in service";
    pics_.RaiseIrq(0);
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x08);
    EXPECT_EQ(pics_.isr(Chip::Master), 0x21);

    // A non-specific EOI ends the highest in-service line; line 5's new request still waits.
    MasterOut(0x20, 0x20);
    EXPECT_EQ(pics_.isr(Chip::Master), 0x20);
    EXPECT_FALSE(pics_.InterruptPending());
    // A specific EOI for a line not in service changes nothing.
    MasterOut(0x20, 0x63);
    EXPECT_EQ(pics_.isr(Chip::Master), 0x20);
    MasterOut(0x20, 0x65);
    EXPECT_EQ(pics_.isr(Chip::Master), 0);
    EXPECT_EQ(eois_, (std::vector<int>{0, 5}));
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x0D);
}

TEST_F(PicPairTest, MaskedRequestIsHeldAndServedOnUnmask) {
    MasterOut(0x21, 0x08);
    EXPECT_EQ(MasterIn(0x21), 0x08);
    pics_.RaiseIrq(3);
    EXPECT_EQ(pics_.irr(Chip::Master), 0x08);
    EXPECT_FALSE(pics_.InterruptPending());

    // A masked line does not hold back a lower one.
    pics_.RaiseIrq(6);
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x0E);
    MasterOut(0x20, 0x20);

    MasterOut(0x21, 0x00);
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x0B);
}

TEST_F(PicPairTest, SlaveInterruptTakesBothChipsAndNeedsBothEois) {
    pics_.RaiseIrq(10);
    EXPECT_EQ(requests_, (std::vector<int>{10})) << "the cascade line is not a device request";
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x72);
    EXPECT_EQ(pics_.isr(Chip::Master), 0x04);
    EXPECT_EQ(pics_.isr(Chip::Slave), 0x04);
    EXPECT_EQ(pics_.irr(Chip::Slave), 0);

    // A lower slave line waits for both EOIs; a master line above the cascade still nests.
    pics_.RaiseIrq(11);
    EXPECT_FALSE(pics_.InterruptPending());
    pics_.RaiseIrq(1);
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x09);
    MasterOut(0x20, 0x20);

    SlaveOut(0xA0, 0x20);
    EXPECT_EQ(pics_.isr(Chip::Slave), 0);
    EXPECT_FALSE(pics_.InterruptPending()) << "the master's line 2 is still in service";
    MasterOut(0x20, 0x20);
    // The EOI sent to the master is reported as 2, the cascade line, and the slave's as 10.
    EXPECT_EQ(eois_, (std::vector<int>{1, 10, 2}));
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x73);
}

TEST_F(PicPairTest, MaskedSlaveLineAndMaskedCascadeHoldRequests) {
    SlaveOut(0xA1, 0x01);
    pics_.RaiseIrq(8);
    EXPECT_FALSE(pics_.InterruptPending());
    SlaveOut(0xA1, 0x00);
    // Bit 2 of the master's mask closes the cascade and so holds back the slave's lines together,
    // even with the slave's own mask open.
    MasterOut(0x21, 0x04);
    EXPECT_FALSE(pics_.InterruptPending());
    MasterOut(0x21, 0x00);
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x70);
}

TEST_F(PicPairTest, WithdrawnOrAbsentRequestGivesSpuriousIrq7) {
    EXPECT_EQ(pics_.Acknowledge(), 0x0F);
    pics_.RaiseIrq(3);
    pics_.SetIrqLevel(3, false);
    EXPECT_FALSE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x0F);
    pics_.RaiseIrq(12);
    pics_.SetIrqLevel(12, false);
    // Withdrawing the slave's request also drops the cascade line, so the spurious vector is the
    // master's 0Fh and not one from the slave.
    EXPECT_EQ(pics_.Acknowledge(), 0x0F);
    EXPECT_EQ(pics_.isr(Chip::Master), 0);
    EXPECT_EQ(pics_.isr(Chip::Slave), 0);
}

TEST_F(PicPairTest, HeldInputNeedsNewEdgeForNextRequest) {
    pics_.SetIrqLevel(4, true);
    EXPECT_EQ(pics_.Acknowledge(), 0x0C);
    MasterOut(0x20, 0x20);
    EXPECT_FALSE(pics_.InterruptPending());
    // The input was high already, so setting it high again is no edge. RaiseIrq below does produce
    // a new request even though the input is held.
    pics_.SetIrqLevel(4, true);
    EXPECT_FALSE(pics_.InterruptPending());
    pics_.RaiseIrq(4);
    EXPECT_TRUE(pics_.InterruptPending());
}

TEST_F(PicPairTest, Ocw3SelectsIsrOrIrrForEvenPortReads) {
    pics_.RaiseIrq(4);
    pics_.RaiseIrq(6);
    pics_.Acknowledge();
    EXPECT_EQ(MasterIn(0x20), 0x40) << "IRR is read after initialisation";
    MasterOut(0x20, 0x0B);
    EXPECT_EQ(MasterIn(0x20), 0x10);
    EXPECT_EQ(MasterIn(0x20), 0x10) << "the selection stays";
    MasterOut(0x20, 0x08);
    EXPECT_EQ(MasterIn(0x20), 0x10) << "OCW3 without RR keeps the selection";
    MasterOut(0x20, 0x0A);
    EXPECT_EQ(MasterIn(0x20), 0x40);
}

TEST_F(PicPairTest, PollAcknowledgesOnRead) {
    MasterOut(0x20, 0x0C);
    EXPECT_EQ(MasterIn(0x20), 0x00) << "nothing requested";
    pics_.RaiseIrq(5);
    MasterOut(0x20, 0x0C);
    // Bit 7 says that a line was found and the low bits give its number, here 5. The read takes
    // the place of an acknowledge, so the line is now in service.
    EXPECT_EQ(MasterIn(0x20), 0x85);
    EXPECT_EQ(pics_.isr(Chip::Master), 0x20);
    EXPECT_EQ(pics_.irr(Chip::Master), 0);
    EXPECT_EQ(MasterIn(0x20), 0x00) << "only the read after the poll command acknowledges";
}

TEST_F(PicPairTest, RotationMovesLowestPriority) {
    MasterOut(0x20, 0xC3);
    for (int irq : {1, 3, 4})
        pics_.RaiseIrq(irq);
    EXPECT_EQ(pics_.Acknowledge(), 0x0C);
    // Rotating on EOI makes the line just served the lowest: its new request comes after 1.
    MasterOut(0x20, 0xA0);
    EXPECT_EQ(eois_, (std::vector<int>{4}));
    pics_.RaiseIrq(4);
    EXPECT_EQ(pics_.Acknowledge(), 0x09);
    // Line 1 becomes the lowest: 3 then outranks 0.
    MasterOut(0x20, 0xE1);
    pics_.RaiseIrq(0);
    EXPECT_EQ(pics_.Acknowledge(), 0x0B);
}

TEST_F(PicPairTest, SpecialMaskModeLetsLowerLinesThroughMaskedInService) {
    pics_.RaiseIrq(3);
    EXPECT_EQ(pics_.Acknowledge(), 0x0B);
    pics_.RaiseIrq(5);
    EXPECT_FALSE(pics_.InterruptPending());
    MasterOut(0x20, 0x68);
    MasterOut(0x21, 0x08);
    ASSERT_TRUE(pics_.InterruptPending());
    EXPECT_EQ(pics_.Acknowledge(), 0x0D);
    MasterOut(0x20, 0x65);
    MasterOut(0x20, 0x48);
    pics_.RaiseIrq(6);
    EXPECT_FALSE(pics_.InterruptPending()) << "without special mask mode line 3 blocks again";
}

TEST(I8259, AutomaticEoiLeavesNothingInService) {
    pc::I8259 pic(pc::I8259::CascadeRole::Master);
    // 13h selects a single chip, so the cascade word is left out and three words complete the
    // sequence. The 02h bit in the last word turns on automatic EOI.
    for (uint8_t icw : {0x13, 0x08, 0x03})
        pic.WriteByte(icw == 0x13 ? 0 : 1, icw);
    pic.SetInputLevel(6, true);
    EXPECT_EQ(pic.Acknowledge(), 6);
    EXPECT_EQ(pic.isr(), 0);
    EXPECT_FALSE(pic.HasSlaveOn(2)) << "single mode has no slaves";
}

TEST(I8259, LevelTriggeredRequestFollowsInput) {
    pc::I8259 pic(pc::I8259::CascadeRole::Master);
    // The input goes high before initialisation, so no edge follows it. In edge mode this would
    // give no request.
    pic.SetInputLevel(2, true);
    // 1Bh adds the level-triggered bit 08h to the single-chip setting.
    for (uint8_t icw : {0x1B, 0x20, 0x01})
        pic.WriteByte(icw == 0x1B ? 0 : 1, icw);
    EXPECT_TRUE(pic.InterruptOutput()) << "a high input requests without an edge";
    EXPECT_EQ(pic.Acknowledge(), 2);
    pic.WriteByte(0, 0x20);
    EXPECT_TRUE(pic.InterruptOutput()) << "still high after the EOI: requests again";
    // In level mode the request disappears with the input, without an acknowledge or an EOI.
    pic.SetInputLevel(2, false);
    EXPECT_FALSE(pic.InterruptOutput());
}

TEST(I8259, InputsCountOnlyFromInitialisation) {
    pc::I8259 pic(pc::I8259::CascadeRole::Master);
    int requests = 0;
    pic.on_request = [&](int) { ++requests; };
    pic.SetInputLevel(1, true);
    EXPECT_EQ(pic.irr(), 0);
    EXPECT_EQ(pic.imr(), 0xFF) << "power-on: all lines masked";
    pic.WriteByte(0, 0x11);
    EXPECT_EQ(pic.imr(), 0) << "ICW1 clears the mask";
    pic.SetInputLevel(3, false);
    // A low-to-high change after the first command word is recorded at once, even though the
    // output to the processor waits for the end of the sequence.
    pic.SetInputLevel(3, true);
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(pic.InterruptOutput()) << "no INT until the ICW sequence ends";
    pic.WriteByte(1, 0x08);
    pic.WriteByte(1, 0x04);
    pic.WriteByte(1, 0x01);
    EXPECT_TRUE(pic.InterruptOutput());
    EXPECT_EQ(pic.Acknowledge(), 3) << "line 1 was high at ICW1 and made no new edge";
    // Vector adds the line to the base from the second word: 08h + 3 = 0Bh.
    EXPECT_EQ(pic.Vector(3), 0x0B);
}

} // namespace
