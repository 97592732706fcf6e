/*
 * Programs the DMA controller pair through port writes on an I/O bus, as a driver would, then
 * plays the device and pulls bytes or words out of memory one cycle at a time. Results are checked
 * against the memory contents and against what the registers, status and mask report. A channel is
 * set up in a fixed order: mask it, write the mode, clear the byte flip-flop, then address, page
 * and count, and unmask last. Memory, bus and controllers are new in each test, so no register
 * state carries over between tests.
 */
#include "pc/board/dma_controllers.h"
#include "pc/bus/io_bus.h"
#include "pc/bus/memory.h"
#include "pc/chips/i8237.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace pc {
namespace {

using PortWrites = std::vector<std::pair<uint16_t, uint8_t>>;

class DmaTest : public ::testing::Test {
  protected:
    // The ports must be claimed before the first Send, because the tests reach the controller
    // registers through the bus.
    DmaTest() { dma.ClaimPorts(bus); }

    // Order matters: address and count ports take the low byte first and the high byte second, so
    // swapping two writes to the same port changes the programmed value.
    void Send(const PortWrites& writes) {
        for (auto [port, value] : writes)
            bus.Out(port, value);
    }

    // Fills `bytes` bytes from `linear` with a pattern that differs from byte to byte.
    void Fill(uint32_t linear, uint32_t bytes) {
        // The step 7 is odd, so the pattern repeats only after 256 bytes: 3, 10, 17 and so on. An
        // address off by a few bytes therefore gives a wrong value.
        for (uint32_t i = 0; i < bytes; ++i)
            memory.Write8(linear + i, static_cast<uint8_t>(i * 7 + 3));
    }

    // Memory is declared before the controllers because their initialiser uses it, and members are
    // built in declaration order.
    Memory memory;
    IoBus bus;
    DmaControllers dma{memory};
};

// The driver's ProgramDma(1, 1234h:0010h, 1470, auto-initialise).
const PortWrites kChannel1AutoInit = {
    {0x0A, 0x05}, {0x0B, 0x59}, {0x0C, 0x00}, {0x02, 0x50}, {0x02, 0x23},
    {0x83, 0x01}, {0x03, 0xBD}, {0x03, 0x05}, {0x0A, 0x01},
};

// The driver's ProgramDma(5, 2000h:0002h, 100, auto-initialise).
const PortWrites kChannel5AutoInit = {
    {0xD4, 0x05}, {0xD6, 0x59}, {0xD8, 0x00}, {0xC4, 0x01}, {0xC4, 0x00},
    {0x8B, 0x02}, {0xC6, 0x63}, {0xC6, 0x00}, {0xD4, 0x01},
};

TEST_F(DmaTest, ByteChannelReadsItsBufferThenReloadsAtTerminalCount) {
    // 1234h:0010h is linear 12350h, which the port writes split into page 01h and offset 2350h.
    // The count is 1470 - 1 = 1469 = 05BDh, since the controller makes one more transfer than the
    // programmed count.
    const uint32_t linear = 0x1234 * 16 + 0x0010;
    Fill(linear, 1470);
    Send(kChannel1AutoInit);

    // Terminal count must come with the last byte itself, index 1469, and not with the cycle after
    // it.
    for (uint32_t i = 0; i < 1470; ++i) {
        auto data = dma.ReadByteForDevice(1);
        ASSERT_TRUE(data) << i;
        EXPECT_EQ(data->value, memory.Read8(linear + i)) << i;
        EXPECT_EQ(data->terminal_count, i == 1469) << i;
    }
    // The low four bits hold one terminal count flag per channel, so channel 1 is 02h. The mask
    // drops the request bits above them.
    EXPECT_EQ(bus.In(0x08) & 0x0F, 0x02) << "terminal count of channel 1";
    EXPECT_EQ(bus.In(0x08) & 0x0F, 0x00) << "cleared by the status read";

    // Auto-initialised: the channel stays unmasked and starts over at the buffer.
    auto again = dma.ReadByteForDevice(1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value, memory.Read8(linear));
    // The reload put 1469 back and one transfer has been made since, which leaves 1468.
    EXPECT_EQ(dma.controller(1).current_count(1), 1468);
}

TEST_F(DmaTest, WordChannelAddressesWordsInItsPage) {
    // Linear 20002h is word 1 of the block at 20000h: the controller holds the address halved,
    // 0001h, and the page register holds 02h. The count of 99 (63h) is in words, so 200 bytes are
    // filled.
    const uint32_t linear = 0x2000 * 16 + 0x0002;
    Fill(linear, 200);
    Send(kChannel5AutoInit);
    // Channel 5 is channel 1 of the second controller, hence the local number 1 here and the
    // global number 5 for the page.
    EXPECT_EQ(dma.controller(5).base_address(1), 0x0001);
    EXPECT_EQ(dma.page(5), 0x02);

    for (uint32_t i = 0; i < 100; ++i) {
        auto data = dma.ReadWordForDevice(5);
        ASSERT_TRUE(data) << i;
        EXPECT_EQ(data->value, memory.Read16(linear + 2 * i)) << i;
        EXPECT_EQ(data->terminal_count, i == 99) << i;
    }
    EXPECT_EQ(bus.In(0xD0) & 0x0F, 0x02);
    auto again = dma.ReadWordForDevice(5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value, memory.Read16(linear));
}

TEST_F(DmaTest, AddressWrapsInsideThePage) {
    // Channel 1, single transfers to the device, at 3000h:FFFEh, four bytes.
    Fill(0x30000, 0x10000);
    // Count 3 gives four transfers from offset FFFEh. Only the 16-bit offset advances, with no
    // carry into the page, so 3FFFFh is followed by 30000h and not 40000h.
    Send({{0x0A, 0x05},
          {0x0B, 0x49},
          {0x0C, 0x00},
          {0x02, 0xFE},
          {0x02, 0xFF},
          {0x83, 0x03},
          {0x03, 0x03},
          {0x03, 0x00},
          {0x0A, 0x01}});
    std::vector<uint8_t> expected = {memory.Read8(0x3FFFE), memory.Read8(0x3FFFF),
                                     memory.Read8(0x30000), memory.Read8(0x30001)};
    for (uint8_t value : expected) {
        auto data = dma.ReadByteForDevice(1);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->value, value);
    }

    // Channel 6 at word address FFFFh of the 128 KiB block at 20000h wraps to its start.
    memory.Write16(0x3FFFE, 0xBEEF);
    memory.Write16(0x20000, 0xCAFE);
    // Page 03h loses its bit 0, so the block starts at 20000h and word FFFFh lies at 20000h +
    // 1FFFEh = 3FFFEh. Count 1 allows the second word, at word address 0.
    Send({{0xD4, 0x06},
          {0xD6, 0x5A},
          {0xD8, 0x00},
          {0xC8, 0xFF},
          {0xC8, 0xFF},
          {0x89, 0x03},
          {0xCA, 0x01},
          {0xCA, 0x00},
          {0xD4, 0x02}});
    EXPECT_EQ(dma.ReadWordForDevice(6)->value, 0xBEEF) << "page bit 0 is not used";
    EXPECT_EQ(dma.ReadWordForDevice(6)->value, 0xCAFE);
}

TEST_F(DmaTest, DecrementModeCountsDown) {
    Fill(0x40000, 16);
    // Mode 6Bh is single mode (40h), decrement (20h), read transfer (08h) and channel 3. It starts
    // at offset 5 of page 4.
    Send({{0x0A, 0x07},
          {0x0B, 0x6B},
          {0x0C, 0x00},
          {0x06, 0x05},
          {0x06, 0x00},
          {0x82, 0x04},
          {0x07, 0x02},
          {0x07, 0x00},
          {0x0A, 0x03}});
    EXPECT_EQ(dma.ReadByteForDevice(3)->value, memory.Read8(0x40005));
    EXPECT_EQ(dma.ReadByteForDevice(3)->value, memory.Read8(0x40004));
    // The address moves after each transfer, 5 to 4 to 3, so it already points at the byte not yet
    // read.
    EXPECT_EQ(dma.controller(3).current_address(3), 0x0003);
}

TEST_F(DmaTest, SingleCycleChannelMasksItselfAtTerminalCount) {
    Fill(0x10000, 4);
    // Mode 49h lacks the auto-initialise bit 10h, and count 1 allows two transfers. The second
    // reaches terminal count and masks the channel, so a third request gets an empty result.
    Send({{0x0A, 0x05},
          {0x0B, 0x49},
          {0x0C, 0x00},
          {0x02, 0x00},
          {0x02, 0x00},
          {0x83, 0x01},
          {0x03, 0x01},
          {0x03, 0x00},
          {0x0A, 0x01}});
    EXPECT_FALSE(dma.ReadByteForDevice(1)->terminal_count);
    EXPECT_TRUE(dma.ReadByteForDevice(1)->terminal_count);
    EXPECT_TRUE(dma.controller(1).masked(1));
    EXPECT_FALSE(dma.ReadByteForDevice(1));
}

TEST_F(DmaTest, ChannelsThatDoNotTransferGiveNothingAndDoNotMove) {
    Send(kChannel1AutoInit);
    Send({{0x0A, 0x05}});
    EXPECT_FALSE(dma.ReadByteForDevice(1)) << "masked";
    // The refused request used up no cycle: the count is still the programmed 1469.
    EXPECT_EQ(dma.controller(1).current_count(1), 1469);

    Send({{0x0A, 0x01}, {0x0B, 0x55}}); // a write (device to memory) transfer
    EXPECT_FALSE(dma.ReadByteForDevice(1)) << "programmed for the other direction";
    // Changing the mode keeps the address, and the refused reads did not move it, so the device's
    // byte lands at the start of the buffer, 12350h.
    EXPECT_TRUE(dma.WriteByteFromDevice(1, 0x42));
    EXPECT_EQ(memory.Read8(0x12350), 0x42);

    // The first controller reaches the bus through channel 4, so masking that channel stops
    // channel 1 as well. The tests that read channels 1 and 3 do not unmask channel 4 and rely on
    // it being open in new controllers.
    Send({{0x0B, 0x59}, {0xD4, 0x04}});
    EXPECT_FALSE(dma.ReadByteForDevice(1)) << "cascade channel 4 masked";
    Send({{0xD4, 0x00}});
    EXPECT_TRUE(dma.ReadByteForDevice(1));

    Send({{0x08, 0x04}});
    EXPECT_FALSE(dma.ReadByteForDevice(1)) << "controller disabled";
    // Port 0Fh writes the four mask bits at once, while 0Ah changes one channel. The command
    // register is set back to 0 first, so that the mask alone explains the refusal.
    Send({{0x08, 0x00}, {0x0F, 0x0F}});
    EXPECT_FALSE(dma.ReadByteForDevice(1)) << "all masked";
    Send({{0x0E, 0x00}});
    EXPECT_TRUE(dma.ReadByteForDevice(1)) << "mask register cleared";
}

TEST_F(DmaTest, FlipFlopSelectsTheByteOfEveryAddressAndCountAccess) {
    Send(kChannel1AutoInit);
    bus.Out(0x0C, 0);
    EXPECT_EQ(bus.In(0x02), 0x50);
    EXPECT_EQ(bus.In(0x02), 0x23);
    EXPECT_EQ(bus.In(0x03), 0xBD);
    EXPECT_EQ(bus.In(0x03), 0x05);

    // One flip-flop for all registers: a low byte written leaves the next access on a high byte.
    bus.Out(0x0C, 0);
    bus.Out(0x00, 0x34);
    // The write to channel 0 used up the low-byte turn, so this read of channel 1 returns the high
    // byte of 2350h.
    EXPECT_EQ(bus.In(0x02), 0x23);
    bus.Out(0x0C, 0);
    EXPECT_EQ(bus.In(0x00), 0x34);

    // The current registers read back as they move; the base ones stay.
    dma.ReadByteForDevice(1);
    bus.Out(0x0C, 0);
    // One transfer moved the address from 2350h to 2351h and the count from 05BDh to 05BCh.
    EXPECT_EQ(bus.In(0x02), 0x51);
    EXPECT_EQ(bus.In(0x02), 0x23);
    EXPECT_EQ(bus.In(0x03), 0xBC);
    EXPECT_EQ(dma.controller(1).base_count(1), 0x05BD);

    // Master clear resets the flip-flop and masks every channel.
    bus.In(0x02);
    bus.Out(0x0D, 0);
    EXPECT_FALSE(dma.controller(1).flip_flop_high());
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_TRUE(dma.controller(0).masked(channel));
    // Master clear leaves the current address alone: this is the low byte of 2351h.
    EXPECT_EQ(bus.In(0x02), 0x51);
}

TEST_F(DmaTest, StatusShowsRequests) {
    bus.Out(0x09, 0x06); // software request on channel 2
    dma.set_request_line(3, true);
    // Requests sit in the high four status bits: channel 2 is 40h and channel 3 is 80h, whether
    // they come from software or from a request line.
    EXPECT_EQ(bus.In(0x08), 0xC0);
    dma.set_request_line(7, true);
    EXPECT_EQ(bus.In(0xD0), 0x80);
}

TEST_F(DmaTest, PageRegistersHoldEveryByte) {
    for (uint16_t port = 0x80; port < 0x90; ++port)
        bus.Out(port, static_cast<uint8_t>(port ^ 0x5A));
    for (uint16_t port = 0x80; port < 0x90; ++port)
        EXPECT_EQ(bus.In(port), static_cast<uint8_t>(port ^ 0x5A));
    // The page ports are not in channel order: channel 0 uses 87h and channel 7 uses 8Ah. Each
    // port got a different value, so a mixed-up mapping shows.
    EXPECT_EQ(dma.page(0), 0x87 ^ 0x5A);
    EXPECT_EQ(dma.page(7), 0x8A ^ 0x5A);
}

TEST_F(DmaTest, SecondControllerDecodesEvenPortsOnly) {
    Send(kChannel5AutoInit);
    bus.Out(0xD8, 0);
    // The aliased read returns the low byte and also turns the flip-flop, so the next read, at
    // C4h, gives the high byte.
    EXPECT_EQ(bus.In(0xC5), 0x01) << "odd port aliases C4h";
    EXPECT_EQ(bus.In(0xC4), 0x00);
}

TEST_F(DmaTest, AddressesBeyondMemoryReadOpenBus) {
    Send({{0x0A, 0x05},
          {0x0B, 0x59},
          {0x0C, 0x00},
          {0x02, 0x00},
          {0x02, 0x00},
          {0x83, 0x10},
          {0x03, 0x00},
          {0x03, 0x00},
          {0x0A, 0x01}});
    // Page 10h with offset 0 is linear 100000h, the 1 MiB mark.
    EXPECT_EQ(dma.ReadByteForDevice(1)->value, 0xFF);
}

TEST_F(DmaTest, DeviceSyncRunsBeforeEveryAccessAndAfterWrites) {
    std::vector<bool> masked_at_sync;
    dma.set_device_sync([&] { masked_at_sync.push_back(dma.controller(1).masked(1)); });
    bus.Out(0x0A, 0x01);
    bus.In(0x08);
    // The write gives two calls, one before it with the channel still masked and one after it with
    // the channel open. The status read gives one call, before it.
    EXPECT_EQ(masked_at_sync, (std::vector<bool>{true, false, false}));
}

// Moving cycles in runs must give the bytes and leave the controller, page and status exactly as
// one cycle at a time would: across the terminal count with and without auto-initialise, across
// the 64 KiB wrap of the address, counting down, and up to a mask.
TEST_F(DmaTest, RunsOfCyclesMatchSingleCycles) {
    struct Case {
        const char* name;
        uint8_t mode;     // single mode, read transfer, channel 1, plus these bits
        uint16_t address; // start offset in page 2
        uint16_t count;   // programmed count (cycles - 1)
        size_t asked;     // cycles asked for in one run
    };
    // Without auto-initialise, count 99 ends a run of 300 after 100 bytes. With it, 350 cycles go
    // through the 100-byte buffer three and a half times. From FFF0h, 64 cycles take 16 bytes up
    // to the wrap and 48 after it.
    const Case cases[] = {
        {"within the block", 0x49, 0x0100, 999, 300},
        {"across terminal count without auto-initialise", 0x49, 0x0100, 99, 300},
        {"across terminal count with auto-initialise", 0x59, 0x0100, 99, 350},
        {"across the 64 KiB wrap", 0x59, 0xFFF0, 999, 64},
        {"counting down", 0x69, 0x8000, 499, 200},
    };
    const uint32_t page = 0x20000;
    Fill(page, 0x10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PortWrites program = {
            {0x0A, 0x05},
            {0x0B, c.mode},
            {0x0C, 0x00},
            {0x02, static_cast<uint8_t>(c.address)},
            {0x02, static_cast<uint8_t>(c.address >> 8)},
            {0x83, 0x02},
            {0x03, static_cast<uint8_t>(c.count)},
            {0x03, static_cast<uint8_t>(c.count >> 8)},
            {0x0A, 0x01},
        };
        // The reference pair shares the memory, which read transfers leave unchanged, but has a
        // bus of its own because both pairs claim the same ports.
        DmaControllers single{memory};
        IoBus single_bus;
        single.ClaimPorts(single_bus);
        for (auto [port, value] : program)
            single_bus.Out(port, value);
        Send(program);

        std::vector<uint8_t> expected;
        for (size_t k = 0; k < c.asked; ++k) {
            auto data = single.ReadByteForDevice(1);
            // An empty result means the channel has masked itself, so the reference may end up
            // shorter than the number asked for.
            if (!data)
                break;
            expected.push_back(data->value);
        }
        std::vector<uint8_t> run(c.asked, 0);
        // The buffer is cut to the number of bytes the run reports, so a run that stops early at a
        // mask must report the same length as the reference.
        run.resize(dma.ReadBytesForDevice(1, run.data(), c.asked));
        EXPECT_EQ(run, expected);
        // Address, count, status (terminal count bits) and mask read back the same.
        for (uint16_t port : {0x02, 0x02, 0x03, 0x03, 0x08, 0x0F})
            EXPECT_EQ(bus.In(port), single_bus.In(port)) << "port " << port;
    }
}

} // namespace
} // namespace pc
