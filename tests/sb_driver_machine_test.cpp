// The driver's operations that the player never reaches on its own (other DMA channels, stereo,
// 16-bit output, a second stop, the volume interface, the buffer's edge sizes, the exit during
// playback, a tick count at midnight) called directly on a virtual PC with the real card, the
// port traffic read from the bus.
#include "pc/board/settings.h"
#include "pc/board/sound_card.h"
#include "pc/board/virtual_pc.h"
#include "pc/firmware/firmware.h"
#include "player/kesplay_program.h"
#include "sb/sb_dma.h"
#include "sb/sb_dsp.h"
#include "sb/sb_init.h"
#include "sb/sb_irq.h"
#include "sb/sb_mixer.h"
#include "sb/sb_startup.h"
#include "sb/sb_state.h"
#include "sb_trace.h"
#include "support/bios_data.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/heap.h"
#include "support/machine.h"
#include "support/machine_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using sb_testing::DriverTokens;
using sb_testing::PortEvent;
using support::FarPtr;
using Tokens = std::vector<std::string>;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The period of the PC's timer tick, about 18.2 a second. The time limits below are counted in it
// because the driver's waits go by the BIOS tick count.
constexpr int64_t kTickNs = 54'925'000;

// The BLASTER text SbInit's detection reads in these tests, whatever the host has set.
std::string g_blaster;
// Init points the driver's DetectRoutine here. It takes no argument, so `g_blaster` must be set
// before SbInit runs.
bool DetectFixture() {
    return sb::ParseBlasterText(g_blaster);
}

// Counts the blocks the driver reports through BlockDoneHook. Boot sets it back to 0.
volatile int g_presented = 0;
void CountingHook() {
    g_presented = g_presented + 1;
}

// A test calls Boot, mostly Init next, then clears `events_` and makes the driver call whose port
// traffic it wants to see. The driver keeps its state in globals, so Boot and TearDown both reset
// it; a test may call Boot several times and gets a new machine each time.
class SbMachineTest : public ::testing::Test {
  protected:
    void Boot(const std::string& card) {
        // The firmware and the binding were built on the machine and must go before it. TearDown
        // keeps the same order.
        firmware_.reset();
        binding_.reset();
        machine_.reset();
        player::ResetKesplay();
        g_presented = 0;
        pc::Settings settings;
        settings.clock = pc::ClockMode::Sim;
        settings.display = pc::DisplayKind::None;
        settings.audio = pc::AudioOutput::None;
        settings.card = card;
        machine_ = std::make_unique<pc::Machine>(settings);
        binding_ = std::make_unique<support::MachineBinding>(*machine_);
        std::string error;
        ASSERT_TRUE(machine_->Configure(&error)) << error;
        firmware_ = std::make_unique<pc::Firmware>(*machine_);
        firmware_->PowerOn("kesplay", "", machine_->blaster_text());
        // The observer is set after PowerOn, so the firmware's own start-up traffic is not
        // recorded. What SbProgramStart does from here on is, and so is Init, which is why tests
        // clear `events_` before the call they examine.
        machine_->bus().SetObserver(
            [this](pc::IoBus::Access access, uint16_t port, uint16_t value) {
                // Indexed by the numeric value of `access`: the order must stay that of the
                // enumerators of IoBus::Access.
                static constexpr PortEvent::Kind kKinds[] = {PortEvent::In, PortEvent::Out,
                                                             PortEvent::InWord, PortEvent::OutWord};
                events_.push_back(
                    {machine_->now().nanoseconds(), kKinds[static_cast<int>(access)], port, value});
            });
        sb::SbProgramStart();
    }

    void TearDown() override {
        firmware_.reset();
        binding_.reset();
        machine_.reset();
        player::ResetKesplay();
    }

    uint8_t Init(const std::string& blaster) {
        g_blaster = blaster;
        sb::DetectRoutine = DetectFixture;
        return sb::SbInit();
    }

    // Gives the recorded traffic in the short form of DriverTokens and empties the record, so the
    // next call sees only what happened since. The other Take methods empty it too.
    Tokens TakeTokens() {
        Tokens tokens = DriverTokens(events_);
        events_.clear();
        return tokens;
    }

    // Byte writes only: reads and word accesses are dropped together with the rest of the record.
    Writes TakeWrites() {
        Writes writes;
        for (const PortEvent& e : events_)
            if (e.kind == PortEvent::Out)
                writes.push_back({e.port, static_cast<uint8_t>(e.value)});
        events_.clear();
        return writes;
    }

    // Mixer writes as (register, value).
    Writes TakeMixerWrites() {
        // The card at 220h selects a mixer register through port 224h and passes its value through
        // 225h. The last selected register stays in force, so `index` carries over from one event
        // to the next. Reads through 225h are not listed.
        Writes writes;
        uint8_t index = 0;
        for (const PortEvent& e : events_) {
            if (e.IsOut(0x224))
                index = static_cast<uint8_t>(e.value);
            else if (e.IsOut(0x225))
                writes.push_back({index, static_cast<uint8_t>(e.value)});
        }
        events_.clear();
        return writes;
    }

    // The machine's simulated time, not the host's.
    int64_t Now() const { return machine_->now().nanoseconds(); }

    // Polls until `count` blocks have been reported, for at most ten ticks of simulated time,
    // about 549 ms. A block of 735 bytes at 22050 Hz lasts 33 ms, so the counts used here are
    // reached long before that.
    void WaitForPresented(int count) {
        int64_t limit = Now() + 10 * kTickNs;
        while (g_presented < count && Now() < limit)
            support::Poll();
        ASSERT_GE(g_presented, count);
    }

    // Runs the exit chain as the end of the program does.
    void EndProgram(uint8_t code) {
        // Terminate leaves by throwing ProgramExit. It is caught here so that the test can go on
        // and look at what the exit chain left behind.
        try {
            support::Terminate(code);
        } catch (const pc::ProgramExit&) {
        }
    }

    // DOS keeps a header in the paragraph just before each memory block: the owner is the word at
    // offset 1, with 0 for a free block, and the size in paragraphs is the word at offset 3. The
    // block's segment must therefore be the one the allocation returned.
    static uint16_t BlockParagraphs(FarPtr block) {
        return support::PeekWord(FarPtr{static_cast<uint16_t>(block.segment - 1), 3});
    }
    static uint16_t BlockOwner(FarPtr block) {
        return support::PeekWord(FarPtr{static_cast<uint16_t>(block.segment - 1), 1});
    }

    std::unique_ptr<pc::Machine> machine_;
    std::unique_ptr<pc::Firmware> firmware_;
    std::unique_ptr<support::MachineBinding> binding_;
    std::vector<PortEvent> events_;
};

TEST_F(SbMachineTest, ProgramDmaOnBothControllers) {
    Boot("sb16");
    events_.clear();
    // 1234:0010 is linear 12350h: page 01h and offset 2350h, sent low byte first after the write
    // to 0Ch has reset the byte order. The count register takes the length less one, 1469 = 05BDh.
    // The channel is masked (05h) before the change and released (01h) after it. Mode 59h includes
    // the auto-initialise bit, 10h.
    sb::ProgramDma(1, FarPtr{0x1234, 0x0010}, 1470, true);
    EXPECT_EQ(TakeWrites(), (Writes{{0x0A, 0x05},
                                    {0x0B, 0x59},
                                    {0x0C, 0x00},
                                    {0x02, 0x50},
                                    {0x02, 0x23},
                                    {0x83, 0x01},
                                    {0x03, 0xBD},
                                    {0x03, 0x05},
                                    {0x0A, 0x01}}));
    // Channels 5 to 7 address words. Linear 20002h halved is 10001h, of which the low 16 bits,
    // 0001h, go to the address register, while the page stays 02h. The length counts words too:
    // 100 becomes 63h. Mask and mode use the channel's number within its controller, 5 - 4 = 1.
    sb::ProgramDma(5, FarPtr{0x2000, 0x0002}, 100, true);
    EXPECT_EQ(TakeWrites(), (Writes{{0xD4, 0x05},
                                    {0xD6, 0x59},
                                    {0xD8, 0x00},
                                    {0xC4, 0x01},
                                    {0xC4, 0x00},
                                    {0x8B, 0x02},
                                    {0xC6, 0x63},
                                    {0xC6, 0x00},
                                    {0xD4, 0x01}}));
    // The last byte of a page and the shortest transfer: 9000:FFFF is 9FFFFh, and a length of 1 is
    // programmed as 0. Without auto-initialise the mode is 4Bh, which lacks the 10h bit.
    sb::ProgramDma(3, FarPtr{0x9000, 0xFFFF}, 1, false);
    EXPECT_EQ(TakeWrites(), (Writes{{0x0A, 0x07},
                                    {0x0B, 0x4B},
                                    {0x0C, 0x00},
                                    {0x06, 0xFF},
                                    {0x06, 0xFF},
                                    {0x82, 0x09},
                                    {0x07, 0x00},
                                    {0x07, 0x00},
                                    {0x0A, 0x03}}));
}

TEST_F(SbMachineTest, SecondStopTouchesNoPortAndLateInterruptsAreOnlyAcknowledged) {
    Boot("sb16");
    ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
    sb::BlockDoneHook = CountingHook;
    sb::SbStartPlayback(0, sb::DmaBuffer, 1470, 22050, 0);
    WaitForPresented(2);
    events_.clear();
    sb::SbStopOutput();
    EXPECT_EQ(TakeTokens(), (Tokens{"DA", "reset"}));
    // The stop puts the driver's default hook back in place of the test's.
    EXPECT_EQ(sb::BlockDoneHook, sb::SetIrqSeen);
    sb::SbStopOutput();
    EXPECT_TRUE(events_.empty());

    // A stray interrupt (the DSP's own F2h) after the stop: acknowledged and ended, no hook.
    int presented = g_presented;
    // Cleared first so that the check at the end means something: a stopped driver must not even
    // call the default hook, which would set it.
    sb::IrqSeen = false;
    sb::SbWriteDsp(0xF2);
    int64_t limit = Now() + kTickNs;
    bool acknowledged = false;
    // Ends at the first read of 22Eh, the acknowledge of 8-bit interrupts, or after one tick. The
    // record is searched again after each poll because a poll may add several events.
    while (!acknowledged && Now() < limit) {
        support::Poll();
        for (const PortEvent& e : events_)
            acknowledged = acknowledged || e.IsIn(0x22E);
    }
    EXPECT_TRUE(acknowledged);
    EXPECT_TRUE(std::any_of(events_.begin(), events_.end(),
                            [](const PortEvent& e) { return e.IsOut(0x20) && e.value == 0x20; }));
    EXPECT_EQ(g_presented, presented);
    EXPECT_FALSE(sb::IrqSeen);
}

TEST_F(SbMachineTest, SixteenBitOutputUsesTheWordChannelAndItsAcknowledge) {
    Boot("sb16");
    ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
    sb::BlockDoneHook = CountingHook;
    events_.clear();
    // 1024 bytes: 512 words, a block of 256.
    sb::SbStartPlayback(0, sb::DmaBuffer, 1024, 22050, sb::kBits16Flag | sb::kStereoFlag);
    // 42h is followed by the rate with its high byte first, 22050 = 5622h, and B6h by the mode,
    // 20h for stereo, and the block's length less one: 256 words give FFh 00h. The DMA mode is 59h
    // because channel 5 is number 1 on its controller.
    EXPECT_EQ(TakeTokens(), (Tokens{"42", "56", "22", "dma 59", "B6", "20", "FF", "00"}));
    WaitForPresented(1);
    // Looks for three accesses in a row: mixer register 82h selected, its status read with bit 0
    // (an 8-bit interrupt) clear, then 22Fh read, the acknowledge of the 16-bit side. The bound is
    // written as i + 2 < size because size() - 2 would wrap around on a short record.
    bool status_then_ack16 = false;
    for (size_t i = 0; i + 2 < events_.size(); ++i)
        if (events_[i].IsOut(0x224) && events_[i].value == 0x82 && events_[i + 1].IsIn(0x225) &&
            (events_[i + 1].value & 1) == 0 && events_[i + 2].IsIn(0x22F))
            status_then_ack16 = true;
    EXPECT_TRUE(status_then_ack16);
    events_.clear();
    sb::SbStopOutput();
    EXPECT_EQ(TakeTokens(), (Tokens{"D9", "reset"}));
}

TEST_F(SbMachineTest, StereoOnTheProPlaysOneSilentByteFirst) {
    Boot("sbpro");
    ASSERT_EQ(Init("A220 I5 D1"), sb::kSbOk);
    sb::BlockDoneHook = CountingHook;
    events_.clear();
    int64_t started = Now();
    sb::SbStartPlayback(0, sb::DmaBuffer, 1470, 22050, sb::kStereoFlag);
    int64_t took = Now() - started;
    // Stereo on, the one-byte single-cycle output (its interrupt ends the wait at once), then
    // the real transfer at twice the rate's time constant.
    EXPECT_EQ(TakeTokens(), (Tokens{"D1", "0E=02", "dma 49", "14", "00", "00", "dma 59", "40", "E9",
                                    "0E=02", "0C=08", "48", "DE", "02", "90"}));
    EXPECT_LT(took, kTickNs);
    // The one-byte output needs a hook of its own to see its interrupt; the caller's must be back
    // in place once the real transfer runs.
    EXPECT_EQ(sb::BlockDoneHook, CountingHook);
    EXPECT_TRUE(sb::HighSpeed);
    WaitForPresented(1);
    events_.clear();
    sb::SbStopOutput();
    // In high-speed mode the DSP takes no commands until it is reset, so the reset comes first and
    // no DAh is sent. Speaker and stereo are switched off after it.
    EXPECT_EQ(TakeTokens(), (Tokens{"reset", "D3", "0E=00"}));
}

TEST_F(SbMachineTest, StereoSetUpGivesUpWhenItsInterruptNeverComes) {
    Boot("sbpro");
    ASSERT_EQ(Init("A220 I5 D1"), sb::kSbOk);
    support::PortOut(0x21, static_cast<uint8_t>(support::PortIn(0x21) | 0x20));
    int64_t started = Now();
    sb::SbStartPlayback(0, sb::DmaBuffer, 1470, 22050, sb::kStereoFlag);
    int64_t took = Now() - started;
    // The wait goes by tick changes, so its length depends on where within a tick it starts:
    // between one and two periods, with 5 ms allowed for the rest of the set-up.
    EXPECT_GE(took, kTickNs);
    EXPECT_LE(took, 2 * kTickNs + 5'000'000);
    EXPECT_EQ(sb::BlockDoneHook, sb::SetIrqSeen);
}

TEST_F(SbMachineTest, OddLengthLosesItsLastByte) {
    Boot("sb16");
    ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
    events_.clear();
    sb::SbStartPlayback(0, sb::DmaBuffer, 1471, 22050, 0);
    // Port 03h is the count register of DMA channel 1. 1471 bytes are cut to 1470, so that both
    // halves have 735, and 1469 = 05BDh is programmed.
    Writes count;
    for (const auto& [port, value] : TakeWrites())
        if (port == 0x03)
            count.push_back({port, value});
    EXPECT_EQ(count, (Writes{{0x03, 0xBD}, {0x03, 0x05}}));
    EXPECT_EQ(sb::HalfToggle, 1);
    sb::SbStopOutput();
    // Nothing on a channel without its own rate and stop: the call is ignored.
    events_.clear();
    sb::SbStartPlayback(1, sb::DmaBuffer, 1470, 22050, 0);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(sb::OutputStopped);
}

TEST_F(SbMachineTest, BufferSizeLimitsAndTheBlockBehindThem) {
    Boot("sb16");
    // Sizes from 256 to 16107 are accepted, and the recorded size is rounded down to a multiple of
    // four: 1470 gives 1468. A refused size leaves the 16104 that each case starts from.
    struct Case {
        uint16_t size;
        bool replaced;
        uint16_t recorded;
    } cases[] = {
        {255, false, 16104},  {256, true, 256},      {1470, true, 1468},
        {16107, true, 16104}, {16108, false, 16104}, {0, false, 16104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(sb::SbSetBufferSize(16104));
        FarPtr before = sb::DmaBuffer;
        EXPECT_EQ(sb::SbSetBufferSize(c.size), c.replaced);
        EXPECT_EQ(sb::DmaBufferSize, c.recorded);
        if (!c.replaced) {
            EXPECT_EQ(sb::DmaBuffer, before);
            continue;
        }
        // The block must hold the size that was asked for, not just the rounded one.
        EXPECT_GE(BlockParagraphs(sb::DmaBuffer) * 16u, c.size);
        EXPECT_NE(BlockOwner(sb::DmaBuffer), 0);
    }

    ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
    sb::SbStartPlayback(0, sb::DmaBuffer, 1000, 22050, 0);
    FarPtr playing = sb::DmaBuffer;
    // While a transfer runs, the buffer cannot be replaced, even by a size that is otherwise
    // accepted.
    EXPECT_FALSE(sb::SbSetBufferSize(1000));
    EXPECT_EQ(sb::DmaBuffer, playing);
}

TEST_F(SbMachineTest, BufferSizeKeepsAnOwnedBlockWhenTheHeapIsFull) {
    Boot("sb16");
    ASSERT_TRUE(sb::SbSetBufferSize(256));
    FarPtr filler;
    // Takes the largest free block again and again. Once less than 16 bytes are left the request
    // stays at 16, which fails and ends the loop.
    while (support::TryGetMem(filler,
                              static_cast<uint32_t>(std::max<int32_t>(support::MaxAvail(), 16))))
        ;
    EXPECT_FALSE(sb::SbSetBufferSize(16000));
    // The buffer's address is not compared, as it is for a refused size: the driver may end up
    // with another block as long as it is owned and holds the old 256 bytes.
    ASSERT_FALSE(sb::DmaBuffer.IsNull());
    EXPECT_NE(BlockOwner(sb::DmaBuffer), 0);
    EXPECT_EQ(sb::DmaBufferSize, 256);
    EXPECT_GE(BlockParagraphs(sb::DmaBuffer) * 16u, 256u);
}

TEST_F(SbMachineTest, DmaBlocksNeverCrossASixtyFourKilobytePage) {
    Boot("sb16");
    // Move the heap's first free block to just below the page at 10000h.
    FarPtr probe;
    ASSERT_TRUE(support::TryGetMem(probe, 16));
    support::FreeMem(probe, 16);
    // The filler starts where the probe did and ends at segment 0FEFh, which then holds the header
    // of the next block. That block begins at 0FF0h, linear FF00h, so just 256 bytes lie below the
    // page border and 1470 bytes would cross it.
    uint16_t paragraphs = static_cast<uint16_t>(0x0FF0 - probe.segment - 1);
    FarPtr filler;
    ASSERT_TRUE(support::TryGetMem(filler, paragraphs * 16u));

    FarPtr block;
    ASSERT_TRUE(sb::AllocateDmaBlock(block, 1470));
    // Compares the pages of the first and the last byte, 1469 further on. The controller's address
    // register has 16 bits and does not carry into the page, so a transfer across the border would
    // wrap to the page's start.
    EXPECT_EQ(block.linear() >> 16, (block.linear() + 1469) >> 16);
    EXPECT_GE(block.linear(), 0x10000u);
    // The block that would have crossed is free again.
    ASSERT_TRUE(support::TryGetMem(probe, 16));
    EXPECT_EQ(probe.segment, 0x0FF0);
}

TEST_F(SbMachineTest, InitialisedDriverAnswersAtOnceAndAFailedTestLeavesNothingBehind) {
    Boot("sb16");
    ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
    EXPECT_EQ(sb::IrqVector, 0x0D);
    EXPECT_EQ(sb::IrqMask, 0x20);
    events_.clear();
    EXPECT_EQ(sb::SbInit(), sb::kSbOk);
    EXPECT_TRUE(events_.empty());

    Boot("sb16");
    FarPtr vector = support::GetVector(0x0F);
    uint8_t mask = support::PortIn(0x21);
    FarPtr own = sb::DmaBuffer;
    int64_t started = Now();
    EXPECT_EQ(Init("A220 I7 D1 H5"), sb::kSbNoInterrupt);
    int64_t took = Now() - started;
    // The test's wait of five ticks, between the resets before and after it.
    EXPECT_GE(took, 5 * kTickNs);
    EXPECT_LE(took, 11 * kTickNs);
    EXPECT_EQ(support::GetVector(0x0F), vector);
    EXPECT_EQ(support::PortIn(0x21), mask);
    EXPECT_EQ(sb::DmaBuffer, own);
    EXPECT_FALSE(sb::Initialised);
    EXPECT_TRUE(sb::OutputStopped);
    EXPECT_FALSE(machine_->sound_card()->dsp().transfer_running());
    // It may be tried again.
    g_blaster = "A220 I5 D1 H5";
    EXPECT_EQ(sb::SbInit(), sb::kSbOk);
}

// A DSP that answers its reset but never its version command.
class MuteDsp : public pc::PortDevice {
  public:
    uint8_t ReadByte(uint16_t port) override {
        // Works for any base address ending in 0. 0Ah gives AAh, the byte that confirms a reset,
        // and 0Eh has bit 7 set, which says there is data to read. The write status at 0Ch falls
        // under the default, where a clear bit 7 means ready for a command.
        switch (port & 0x0F) {
        case 0x0A:
            return 0xAA;
        case 0x0E:
            return 0x80;
        default:
            return 0x00;
        }
    }
    void WriteByte(uint16_t, uint8_t) override {}
};

TEST_F(SbMachineTest, DspThatNeverAnswersItsVersionIsNotSupported) {
    // With no card the ports at 220h are free for the stub to claim.
    Boot("none");
    MuteDsp dsp;
    machine_->bus().Claim(0x220, 16, &dsp);
    EXPECT_EQ(Init("A220 I5 D1"), sb::kSbNotSupported);
    EXPECT_EQ(sb::DspVersion, 0);
    // The bus was given a pointer to a local object, so the ports are released before `dsp` goes
    // out of scope; the machine lives on until TearDown.
    machine_->bus().Release(0x220, 16);
}

TEST_F(SbMachineTest, TickWaitsEndAcrossMidnightAndWithInterruptsDisabled) {
    Boot("sb16");
    // Init is not called here, so the port that SbResetDsp works on is set by hand.
    sb::BasePort = 0x220;
    // A day has 1800B0h ticks. From its last one the count goes to 0 and not to the next number,
    // so a wait for "start plus n" would go on for nearly a day. The small count checked below
    // shows that midnight did pass.
    uint32_t last_tick = 0x1800B0 - 1;
    support::PokeWord(support::kBiosTickCount, static_cast<uint16_t>(last_tick));
    support::PokeWord(support::kBiosTickCount + 2, static_cast<uint16_t>(last_tick >> 16));
    int64_t started = Now();
    EXPECT_TRUE(sb::SbResetDsp());
    EXPECT_LT(Now() - started, 2 * kTickNs + 1'000'000);
    EXPECT_LT(sb::BiosTicks(), 5u);

    // With interrupts off the timer's handler cannot advance the tick count, yet the reset has to
    // end. It must also leave the interrupt flag off, as it found it.
    support::DisableInterrupts();
    EXPECT_TRUE(sb::SbResetDsp());
    EXPECT_EQ(support::SaveFlags() & pc::Registers::kInterrupt, 0);
    support::EnableInterrupts();
}

TEST_F(SbMachineTest, ExitInQuietModeOnlyRepairsTheChain) {
    static bool older_ran;
    // Set apart from the declaration because a static is initialised only once, even when the test
    // is repeated in one process. It is static so that the lambda below can reach it without a
    // capture.
    older_ran = false;
    Boot("sb16");
    // A routine registered before the driver's.
    sb::SavedExitProc = [] { older_ran = true; };
    // SbInit has not run, so the exit may neither touch a port nor free the buffer: its block
    // still has an owner afterwards.
    FarPtr buffer = sb::DmaBuffer;
    events_.clear();
    EndProgram(0);
    EXPECT_TRUE(older_ran);
    EXPECT_TRUE(events_.empty());
    EXPECT_NE(BlockOwner(buffer), 0);
}

TEST_F(SbMachineTest, ExitDuringPlaybackStopsTheCardBeforeGivingItsLineBack) {
    Boot("sb16");
    // Noted before Init takes the vector over, to compare with what the exit puts back.
    FarPtr vector = support::GetVector(0x0D);
    ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
    sb::BlockDoneHook = CountingHook;
    sb::SbStartPlayback(0, sb::DmaBuffer, 1470, 22050, 0);
    WaitForPresented(1);
    FarPtr buffer = sb::DmaBuffer;
    int presented = g_presented;
    events_.clear();
    EndProgram(3);
    Tokens tokens = DriverTokens(events_);
    // The order matters: the transfer is ended and the DSP reset before the rest of the clean-up.
    // Only the first three tokens are compared.
    EXPECT_EQ(Tokens(tokens.begin(), tokens.begin() + 3), (Tokens{"DA", "reset", "D3"}));
    EXPECT_EQ(g_presented, presented);
    EXPECT_EQ(support::GetVector(0x0D), vector);
    EXPECT_EQ(support::PortIn(0x21) & 0x20, 0x20);
    EXPECT_TRUE(std::any_of(events_.begin(), events_.end(),
                            [](const PortEvent& e) { return e.IsOut(0x20) && e.value == 0x20; }));
    EXPECT_FALSE(machine_->sound_card()->dsp().transfer_running());
    // The pointer is cleared and, as the owner of 0 shows, its block has gone back to the heap;
    // that is why the address was copied before the exit.
    EXPECT_TRUE(sb::DmaBuffer.IsNull());
    EXPECT_EQ(BlockOwner(buffer), 0);
}

TEST_F(SbMachineTest, VolumeWritesByClass) {
    // Levels run from 0 to 63 and higher ones count as 63. The sb16 class keeps the top bits of
    // level * 4, so 40 gives A0h. The Pro puts level / 4 into a half byte for each side, left
    // above right: 20 and 255 give 5Fh. Types with a single register, such as 6 on the sb16, use
    // the left level. A type the class lacks returns false and writes nothing.
    struct Case {
        std::string card;
        uint8_t type, left, right;
        bool known;
        Writes writes;
    } cases[] = {
        {"sb16", 1, 63, 0, true, {{0x30, 0xF8}, {0x31, 0x00}}},
        {"sb16", 6, 40, 63, true, {{0x3A, 0xA0}}},
        {"sb16", 2, 200, 200, true, {{0x32, 0xF8}, {0x33, 0xF8}}},
        {"sb16", 9, 17, 33, true, {{0x46, 0x40}, {0x47, 0x80}}},
        {"sb16", 10, 0, 0, false, {}},
        {"sbpro", 1, 63, 32, true, {{0x22, 0xF8}}},
        {"sbpro", 5, 20, 255, true, {{0x2E, 0x5F}}},
        {"sbpro", 6, 0, 0, false, {}},
        {"sbpro", 0, 0, 0, false, {}},
        // 2.xx: the level's top bits in bits 3-1 (voice: bits 2-1); no right side.
        {"sb2", 1, 63, 0, true, {{0x02, 0x0E}}},
        {"sb2", 3, 40, 0, true, {{0x06, 0x0A}}},
        {"sb2", 2, 63, 0, true, {{0x0A, 0x06}}},
        {"sb2", 2, 31, 0, true, {{0x0A, 0x02}}},
        {"sb2", 5, 63, 63, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card + " type " + std::to_string(c.type));
        Boot(c.card);
        ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
        events_.clear();
        EXPECT_EQ(sb::SbSetVolume(c.type, c.left, c.right), c.known);
        EXPECT_EQ(TakeMixerWrites(), c.writes);
    }
}

TEST_F(SbMachineTest, VolumeReadsByClass) {
    // Reading undoes the scaling but not the lost bits: F8h on the sb16 comes back as 62, though
    // 63 was needed to write it. On the Pro, 9 in a half byte gives 36. Where one register serves
    // both sides, both get its level.
    struct Case {
        std::string card;
        uint8_t type;
        Writes registers;
        uint8_t left, right;
    } cases[] = {
        {"sb16", 1, {{0x30, 0xF8}, {0x31, 0x80}}, 62, 32},
        {"sb16", 7, {{0x3B, 0xC0}}, 48, 48},
        {"sbpro", 1, {{0x22, 0x99}}, 36, 36},
        {"sb2", 1, {{0x02, 0x0A}}, 40, 40},
        {"sb2", 2, {{0x0A, 0x04}}, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card + " type " + std::to_string(c.type));
        Boot(c.card);
        ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
        for (const auto& [index, value] : c.registers)
            sb::MixerWrite(static_cast<uint8_t>(index), value);
        uint8_t left = 0, right = 0;
        EXPECT_TRUE(sb::SbGetVolume(c.type, left, right));
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

// Whatever changes between the save and the restore, the restore brings back what the save
// found: exactly on the 2.xx and Pro classes, on DSP 4.xx with the volumes' low three bits.
TEST_F(SbMachineTest, SaveThenRestoreBringsTheMixerBack) {
    struct Case {
        std::string card;
        std::vector<uint8_t> registers;
        uint8_t volume_bits;
    } cases[] = {
        {"sb2", {0x02, 0x0A, 0x06, 0x08}, 0xFF},
        {"sbpro", {0x22, 0x04, 0x26, 0x28, 0x2E, 0x0C, 0x0E}, 0xFF},
        {"sb16", {0x30, 0x31, 0x36, 0x3A, 0x3B, 0x44, 0x47, 0x3C, 0x3D, 0x3F, 0x43}, 0xF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        Boot(c.card);
        ASSERT_EQ(Init("A220 I5 D1 H5"), sb::kSbOk);
        std::vector<uint8_t> before;
        // Gives successive registers different values, 5Ah, then F5h and so on, so that a restore
        // that mixes them up is noticed. What counts is the value read back, because a register
        // need not keep all the bits written to it.
        uint8_t pattern = 0x5A;
        for (uint8_t index : c.registers) {
            sb::MixerWrite(index, pattern);
            pattern = static_cast<uint8_t>(pattern * 5 + 0x33);
            before.push_back(sb::MixerRead(index));
        }
        sb::SbSaveMixer();
        for (uint8_t index : c.registers)
            sb::MixerWrite(index, static_cast<uint8_t>(~sb::MixerRead(index)));
        sb::SbRestoreMixer();
        for (size_t i = 0; i < c.registers.size(); ++i) {
            uint8_t index = c.registers[i];
            // On the sb16 the registers 3Ch to 43h are not volumes and must come back exactly. For
            // the others the low three bits are dropped from the expected value: 5Ah becomes 58h.
            // The other two cards have FFh as `volume_bits`, which leaves the comparison exact.
            bool volume = c.card != "sb16" || index < 0x3C || index > 0x43;
            uint8_t expected = volume ? static_cast<uint8_t>(before[i] & c.volume_bits) : before[i];
            EXPECT_EQ(sb::MixerRead(index), expected) << "register " << std::hex << int(index);
        }
    }
}

TEST_F(SbMachineTest, TickWaitEndsWhenTheTickCountStops) {
    Boot("sb16");
    // The timer's vector taken over by a handler that only ends the interrupt: the BIOS count
    // never moves again.
    static int key;
    pc::Machine* machine = machine_.get();
    // The handler still sends the end of interrupt, so the controller keeps delivering timer
    // interrupts. Only the counting is gone.
    support::SetVector(
        0x08, machine->ProgramRoutine(&key, "EndOnly", [machine] { machine->Out(0x20, 0x20); }));
    const uint32_t ticks = sb::BiosTicks();
    const pc::MachineTime start = machine_->now();
    // The tick count stands still during the whole wait, as the check after it shows, so the wait
    // has to end by some other measure of time.
    sb::WaitTicks(5);
    const pc::Duration waited = machine_->now() - start;
    EXPECT_EQ(sb::BiosTicks(), ticks);
    // At least the five tick periods asked for (55 ms each), and not much more.
    EXPECT_GE(waited, pc::Duration::Milliseconds(5 * 55));
    EXPECT_LT(waited, pc::Duration::Seconds(1));
}

} // namespace
