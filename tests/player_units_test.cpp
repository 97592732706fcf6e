// The player's units on a virtual PC booted in the test's process: the segment ring, the chunk
// presenter, the frame clock's timer programming and handler, the statistics arithmetic, and
// the end of playback putting the machine back.
#include "machine_fixture.h"

#include "pc/bus/bios_data_area.h"
#include "pc/chips/keyboard.h"
#include "player/chunk_presenter.h"
#include "player/disk_reader.h"
#include "player/display_setup.h"
#include "player/frame_clock.h"
#include "player/idle_statistics.h"
#include "player/kesplay_program.h"
#include "player/main_sequence.h"
#include "player/playback_values.h"
#include "player/segment_ring.h"
#include "sb/sb_state.h"
#include "support/console.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/heap.h"
#include "support/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using support::FarPtr;

// Puts the globals shared by the player and the sound code into a known state before each test and
// cleans them up afterwards. The tests run in one process, so a leftover ring, hook or exit
// procedure would otherwise reach the next test. SetUp does not boot the machine: each test calls
// Boot itself, so the monochrome test can pass its own settings.
class PlayerUnitTest : public testing_support::MachineTest {
  protected:
    void SetUp() override {
        player::ResetKesplay();
        support::ExitProc = nullptr;
        sb::BlockDoneHook = sb::SetIrqSeen;
        sb::DmaBuffer = FarPtr{};
        sb::HalfToggle = 0;
    }
    void TearDown() override {
        // A test's own ring has gone with the test's body; the player's is freed while the
        // machine still runs.
        if (player::Ring != test_ring_)
            player::DestroyRing();
        player::Ring = nullptr;
        support::ExitProc = nullptr;
    }

    // Makes a ring of the test's own the player's.
    void UseRing(player::SegmentRing& ring) {
        test_ring_ = &ring;
        player::Ring = &ring;
    }
    // Stays null in a test that never calls UseRing. A ring made by CreateRing then differs from
    // it and TearDown destroys it, while a null player::Ring compares equal and is left alone.
    player::SegmentRing* test_ring_ = nullptr;

    // What one segment of `size` bytes takes out of the largest free block, DOS's own
    // bookkeeping included.
    int32_t SegmentCost(uint16_t size) {
        int32_t before = support::MaxAvail();
        FarPtr block;
        EXPECT_TRUE(support::TryGetMem(block, size));
        int32_t cost = before - support::MaxAvail();
        support::FreeMem(block, size);
        return cost;
    }
    // The reserve that leaves room for exactly `segments` segments of `size` bytes.
    int32_t ReserveFor(int segments, uint16_t size) {
        return support::MaxAvail() - (segments - 1) * SegmentCost(size) - size - 1;
    }
};

// --- the ring ---

TEST_F(PlayerUnitTest, RingAllocationStopsAt255SegmentsOrAtSizePlusReserve) {
    Boot();
    const int32_t largest = support::MaxAvail();
    {
        SCOPED_TRACE("room for 300 segments");
        // Makes sure that memory is not what stops the ring here: 614400 bytes allow 2048 for each
        // of 300 segments of 1024 bytes, so the limit of 255 must come from the ring itself.
        ASSERT_GT(largest, 300 * 2048);
        player::SegmentRing ring(1024, 4096);
        EXPECT_EQ(ring.LastIndex, 254);
        for (int i = 0; i < 255; ++i)
            ASSERT_FALSE(ring.Segments[i].IsNull()) << i;
        // The slot after the last allocated one must stay null, which shows that the loop stopped
        // and did not merely cap LastIndex.
        EXPECT_TRUE(ring.Segments[255].IsNull());
    }
    EXPECT_EQ(support::MaxAvail(), largest) << "the destructor gives every segment back";
    {
        SCOPED_TRACE("largest block exactly segment plus reserve");
        // Segment and reserve add up to exactly the largest block. Getting no segment proves that
        // the comparison is strict.
        player::SegmentRing ring(21880, largest - 21880);
        EXPECT_EQ(ring.LastIndex, 0xFFFF) << "no segment: the count minus 1 wraps";
        EXPECT_EQ(support::MaxAvail(), largest);
    }
    {
        SCOPED_TRACE("one byte more than segment plus reserve");
        // The single spare byte admits one segment. The block left after it is far below segment
        // plus reserve, so LastIndex stays at 0.
        player::SegmentRing ring(21880, largest - 21880 - 1);
        EXPECT_EQ(ring.LastIndex, 0);
    }
    {
        SCOPED_TRACE("room for ten");
        player::SegmentRing ring(16000, ReserveFor(10, 16000));
        EXPECT_EQ(ring.LastIndex, 9);
        EXPECT_EQ(ring.SegmentSize, 16000);
        EXPECT_EQ(ring.Used, 0);
        EXPECT_TRUE(ring.IsEmpty());
    }
    EXPECT_EQ(support::MaxAvail(), largest);
}

TEST_F(PlayerUnitTest, RingHeadAndTailWrapAndFullAndEmptyStopThem) {
    Boot();
    // Ten slots, numbered 0 to 9, hold at most nine filled segments. One slot stays free so that
    // equal Head and Tail can mean empty and nothing else.
    player::SegmentRing ring(4000, ReserveFor(10, 4000));
    ASSERT_EQ(ring.LastIndex, 9);

    // Empty: neither RetreatHead nor AdvanceTail moves anything.
    ring.RetreatHead();
    ring.AdvanceTail();
    EXPECT_EQ(ring.Head, 0);
    EXPECT_EQ(ring.Tail, 0);
    EXPECT_EQ(ring.Used, 0);

    // RetreatHead right after AdvanceHead restores both.
    ring.AdvanceHead();
    ring.RetreatHead();
    EXPECT_EQ(ring.Head, 0);
    EXPECT_EQ(ring.Used, 0);

    // From 0, RetreatHead after one AdvanceTail wraps Head back to LastIndex.
    ring.AdvanceHead();
    // Head and Tail are both 1 now and the ring is empty again, so the steps below start away from
    // slot 0 and have to cross the end of the array.
    ring.AdvanceTail();
    ASSERT_EQ(ring.Tail, 1);
    ring.AdvanceHead();
    ring.RetreatHead();
    EXPECT_EQ(ring.Head, 1);
    // Nine steps from slot 1 pass 9 and land on 0, while Tail is still 1. That makes Used 9, which
    // equals LastIndex and is therefore full.
    for (int i = 0; i < 9; ++i)
        ring.AdvanceHead();
    EXPECT_EQ(ring.Head, 0) << "Head wraps from LastIndex to 0";
    EXPECT_TRUE(ring.IsFull());
    ring.AdvanceHead();
    EXPECT_EQ(ring.Head, 0) << "a full ring takes no more";
    EXPECT_EQ(ring.Used, 9);
    ring.RetreatHead();
    EXPECT_EQ(ring.Head, 9) << "Head wraps from 0 to LastIndex";
    EXPECT_EQ(ring.Used, 8);
    // Eight segments are left after the retreat, so Tail goes from 1 to 9 and catches up with
    // Head, which is also at 9.
    for (int i = 0; i < 8; ++i)
        ring.AdvanceTail();
    EXPECT_EQ(ring.Tail, 9);
    ring.AdvanceHead();
    ring.AdvanceTail();
    EXPECT_EQ(ring.Tail, 0) << "Tail wraps from LastIndex to 0";
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.Used, 0);
}

// Drives the ring with a long mixed sequence and checks each step against a simple model: the
// count before the step, changed by one unless the ring was full or empty.
TEST_F(PlayerUnitTest, RingKeepsItsInvariantsThroughAnyOrderOfOperations) {
    Boot();
    // Two segments are the smallest ring that can hold anything: one filled slot and one free, so
    // each successful step wraps or returns to the start.
    for (int segments : {2, 3, 10}) {
        SCOPED_TRACE(segments);
        player::SegmentRing ring(3000, ReserveFor(segments, 3000));
        ASSERT_EQ(ring.LastIndex, segments - 1);
        // A fixed seed gives the same sequence in every run, so a failing step number can be
        // reproduced.
        uint32_t random = 12345;
        for (int step = 0; step < 2000; ++step) {
            // The product wraps modulo 2 to the 32nd, as unsigned arithmetic does. The choice
            // below uses the upper half because the low bits of such a generator repeat after very
            // few steps.
            random = random * 1103515245 + 12345;
            uint16_t used = ring.Used;
            switch ((random >> 16) % 3) {
            case 0:
                ring.AdvanceHead();
                EXPECT_EQ(ring.Used, used == ring.LastIndex ? used : used + 1);
                break;
            case 1:
                ring.RetreatHead();
                EXPECT_EQ(ring.Used, used == 0 ? 0 : used - 1);
                break;
            default:
                ring.AdvanceTail();
                EXPECT_EQ(ring.Used, used == 0 ? 0 : used - 1);
                break;
            }
            // These are ASSERTs, so the first broken invariant ends the test instead of reporting
            // the same damage again on the remaining steps.
            ASSERT_LE(ring.Head, ring.LastIndex);
            ASSERT_LE(ring.Tail, ring.LastIndex);
            ASSERT_LE(ring.Used, ring.LastIndex);
            // Adding the segment count keeps the difference from going negative when Head has
            // wrapped and Tail has not. With 10 segments, Head 1 and Tail 8 give (1 - 8 + 10) % 10
            // = 3.
            ASSERT_EQ(ring.Used, (ring.Head - ring.Tail + segments) % segments) << step;
            ASSERT_EQ(ring.IsEmpty(), ring.Used == 0);
            ASSERT_EQ(ring.IsFull(), ring.Used == ring.LastIndex);
        }
    }
}

// --- the presenter ---

// Chunk k of a test movie: frame bytes (k, cell) and audio bytes 40h + k, in a segment slot.
void WriteChunk(FarPtr at, int k, uint16_t audio_size) {
    std::vector<uint8_t> chunk(2000 + audio_size);
    // The value is cut to a byte and runs on through the frame. Chunk numbers shift it by 16, so
    // two chunks of these tests differ at every frame position, and the first byte of chunk 2 is
    // 32.
    for (int i = 0; i < 2000; ++i)
        chunk[i] = static_cast<uint8_t>(k * 16 + i);
    for (int i = 0; i < audio_size; ++i)
        chunk[2000 + i] = static_cast<uint8_t>(0x40 + k);
    support::CopyToFar(at, chunk.data(), static_cast<uint16_t>(chunk.size()));
}

// Copies machine memory into a host vector, so a whole range can be compared, and later writes to
// the machine do not alter a copy taken earlier.
std::vector<uint8_t> Bytes(FarPtr at, uint16_t count) {
    std::vector<uint8_t> bytes(count);
    support::CopyFromFar(bytes.data(), at, count);
    return bytes;
}

// Walks one presenter through paused, playing, quiet and empty states in that order. Each stage
// starts from the toggle, counter and ring position the previous one left, so a call added or
// removed here shifts the expected values that follow.
TEST_F(PlayerUnitTest, PresenterFillsTheFinishedHalfAndShowsTheFrame) {
    Boot();
    constexpr uint16_t kAudio = 735; // odd: 367 words and one byte
    player::Values.AudioChunkSize = kAudio;
    player::Values.ChunkStride = 2000 + kAudio;
    // Two chunks share a segment: a shift of 1 and a mask of 1 match the k / 2 and k % 2 used
    // below to place the chunks.
    player::Values.ChunkShift = 1;
    player::Values.ChunkMask = 1;
    player::SegmentRing ring(2 * (2000 + kAudio), ReserveFor(3, 2 * (2000 + kAudio)));
    ASSERT_EQ(ring.LastIndex, 2);
    UseRing(ring);
    // Chunks 0 and 1 fill segment 0, chunks 2 and 3 fill segment 1. Chunk 3, for example, starts
    // 2735 bytes into segment 1.
    for (int k = 0; k < 4; ++k)
        WriteChunk(ring.Segments[k / 2] + static_cast<uint16_t>((k % 2) * (2000 + kAudio)), k,
                   kAudio);
    // Both segments must be filled before Head passes them, because advancing Head is what hands
    // them to the presenter. With three slots the ring is now full.
    ring.AdvanceHead();
    ring.AdvanceHead();
    ASSERT_TRUE(support::TryGetMem(sb::DmaBuffer, 2 * kAudio));
    const FarPtr first_half = sb::DmaBuffer;
    const FarPtr second_half = sb::DmaBuffer + kAudio;
    // 55h occurs neither as silence (7Fh) nor as the audio of chunks 0 to 3 (40h to 43h), so a
    // half that still holds it was not written.
    support::FillBytes(sb::DmaBuffer, 0x55, 2 * kAudio);
    const FarPtr screen{0xB800, 0};
    const std::vector<uint8_t> screen_before = Bytes(screen, 2000);
    // With the toggle at 1 the next call fills the first half, and with 2 the second half. Each
    // call switches it.
    sb::HalfToggle = 1;

    // Paused: the first half turns to silence (7Fh), nothing else changes.
    player::PresentChunk();
    EXPECT_EQ(Bytes(first_half, kAudio), std::vector<uint8_t>(kAudio, 0x7F));
    EXPECT_EQ(Bytes(second_half, kAudio), std::vector<uint8_t>(kAudio, 0x55));
    EXPECT_EQ(Bytes(screen, 2000), screen_before);
    EXPECT_EQ(sb::HalfToggle, 2);
    // A paused call still has to switch halves, as the buffer goes on being consumed, but it must
    // not use up a chunk.
    EXPECT_EQ(player::ChunkCounter, 0);

    // Playing: chunk 0 into the second half, then chunk 1 into the first, which releases
    // segment 0.
    player::Playing = 1;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        player::PresentChunk();
        std::vector<uint8_t> chunk(2000 + kAudio);
        // The expected bytes are read from the ring itself: offset 0 for chunk 0 and 2735 for
        // chunk 1, both in segment 0.
        support::CopyFromFar(chunk.data(),
                             ring.Segments[0] + static_cast<uint16_t>(k * (2000 + kAudio)),
                             static_cast<uint16_t>(chunk.size()));
        EXPECT_EQ(Bytes(screen, 2000), std::vector<uint8_t>(chunk.begin(), chunk.begin() + 2000));
        EXPECT_EQ(Bytes(k == 0 ? second_half : first_half, kAudio),
                  std::vector<uint8_t>(kAudio, 0x40 + k));
        EXPECT_EQ(player::ChunkCounter, k + 1);
        // Tail stays at 0 after the first chunk, since the second one in the same segment is still
        // to be shown.
        EXPECT_EQ(ring.Tail, k == 0 ? 0 : 1);
    }
    EXPECT_EQ(ring.Used, 1);
    EXPECT_EQ(sb::HalfToggle, 2);

    // Quiet: the buffer is not touched, the frames still advance.
    player::Values.QuietMode = 1;
    support::FillBytes(sb::DmaBuffer, 0x55, 2 * kAudio);
    player::PresentChunk();
    EXPECT_EQ(Bytes(sb::DmaBuffer, 2 * kAudio), std::vector<uint8_t>(2 * kAudio, 0x55));
    // Chunk 2 is on the screen: its first frame byte is 2 * 16 = 32.
    EXPECT_EQ(Bytes(screen, 1)[0], static_cast<uint8_t>(2 * 16));
    EXPECT_EQ(sb::HalfToggle, 1);
    // Chunk 3 is the second one of segment 1, so showing it releases the last filled segment.
    player::PresentChunk();
    EXPECT_TRUE(ring.IsEmpty());

    // Playing with the ring empty: the tail segment is shown whatever it holds, the counter
    // still advances, and the empty ring stays as it is.
    player::PresentChunk();
    // Five calls were made while playing: two with sound, two quiet and this one. The paused call
    // did not count.
    EXPECT_EQ(player::ChunkCounter, 5);
    EXPECT_EQ(ring.Tail, 2);
    EXPECT_EQ(ring.Used, 0);
}

// The movie's 40 columns go in the middle of an 80-column screen. Characters alone are written
// there, so the attribute bytes and the 20 columns on either side must survive.
TEST_F(PlayerUnitTest, MonochromePresenterWritesOnlyCharactersOfColumnsTwentyToFiftyNine) {
    pc::Settings settings = SimSettings();
    settings.video = pc::VideoAdapter::Mda;
    Boot("", settings);
    player::Values.QuietMode = 1;
    player::Values.MonoMode = 1;
    player::Values.ScreenBase = FarPtr{0xB000, 0};
    player::Values.AudioChunkSize = 100;
    player::Values.ChunkStride = 2100;
    // With shift and mask 0 each segment holds one chunk, so a single call both shows the frame
    // and releases the segment.
    player::Values.ChunkShift = 0;
    player::Values.ChunkMask = 0;
    player::SegmentRing ring(2100, ReserveFor(2, 2100));
    UseRing(ring);
    WriteChunk(ring.Segments[0], 3, 100);
    ring.AdvanceHead();
    std::vector<uint8_t> before(4000);
    // A varying pattern rather than a constant fill lets the check below notice bytes that were
    // moved as well as bytes that were overwritten.
    for (int i = 0; i < 4000; ++i)
        before[i] = static_cast<uint8_t>(i * 13 + 1);
    support::CopyToFar(player::Values.ScreenBase, before.data(), 4000);
    player::Playing = 1;

    player::PresentChunkMono();

    std::vector<uint8_t> after = Bytes(player::Values.ScreenBase, 4000);
    std::vector<uint8_t> frame = Bytes(ring.Segments[0], 2000);
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            // A cell is a character byte followed by an attribute byte. For row 1, column 20 the
            // screen offset is (80 + 20) * 2 = 200, and the character comes from frame offset (40
            // + 0) * 2 = 80.
            int at = (row * 80 + column) * 2;
            uint8_t expected = before[at];
            if (column >= 20 && column < 60)
                expected = frame[(row * 40 + column - 20) * 2];
            ASSERT_EQ(after[at], expected) << row << "," << column;
            ASSERT_EQ(after[at + 1], before[at + 1]) << row << "," << column;
        }
    EXPECT_TRUE(ring.IsEmpty());
}

// --- the frame clock ---

struct PortWrite {
    uint16_t port;
    uint16_t value;
    bool operator==(const PortWrite&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print a mismatch in
// hexadecimal port and value pairs.
std::ostream& operator<<(std::ostream& out, const PortWrite& write) {
    return out << std::hex << write.port << "<-" << write.value;
}

// Records what reaches the ports, so the order of the writes is tested as well as their values.
// The interrupt flag must come out as it went in.
TEST_F(PlayerUnitTest, ProgramTimerWritesControlWordThenTheCountBytesItsAccessLoads) {
    Boot();
    std::vector<PortWrite> writes;
    machine_->bus().SetObserver([&](pc::IoBus::Access access, uint16_t port, uint16_t value) {
        if (access == pc::IoBus::Access::Out)
            writes.push_back({port, value});
    });
    struct Case {
        uint8_t channel, access, mode;
        uint16_t count;
        std::vector<PortWrite> expected;
    };
    // The control word is channel << 6 | access << 4 | mode << 1, so channel 2, access 3, mode 3
    // gives 80h + 30h + 6 = B6h. Access 1 loads the low byte alone, 2 the high byte alone, and 3
    // the low byte then the high: 39772 is 9B5Ch, sent as 5Ch, 9Bh. Channels 1 and 3 and accesses
    // 0 and 4 must write nothing.
    const Case cases[] = {
        {0, 3, 2, 39772, {{0x43, 0x34}, {0x40, 0x5C}, {0x40, 0x9B}}},
        {0, 3, 2, 0, {{0x43, 0x34}, {0x40, 0x00}, {0x40, 0x00}}},
        {2, 3, 3, 0x1234, {{0x43, 0xB6}, {0x42, 0x34}, {0x42, 0x12}}},
        {0, 3, 10, 0x1234, {{0x43, 0x34}, {0x40, 0x34}, {0x40, 0x12}}}, // mode AND 7
        {0, 1, 2, 0x1234, {{0x43, 0x14}, {0x40, 0x34}}},
        {0, 2, 2, 0x1234, {{0x43, 0x24}, {0x40, 0x12}}},
        {1, 3, 2, 0x1234, {}},
        {3, 3, 2, 0x1234, {}},
        {0, 0, 2, 0x1234, {}},
        {0, 4, 2, 0x1234, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.channel) << " " << int(c.access) << " "
                                        << int(c.mode) << " " << c.count);
        // Running each case with interrupts on and off tells restoring the flag apart from simply
        // switching interrupts on at the end.
        for (bool enabled : {true, false}) {
            writes.clear();
            support::RestoreFlags(enabled ? pc::Registers::kInterrupt : 0);
            player::ProgramTimer(c.channel, c.access, c.mode, c.count);
            EXPECT_EQ(writes, c.expected);
            EXPECT_EQ((support::SaveFlags() & pc::Registers::kInterrupt) != 0, enabled);
        }
    }
    // The last round of the loop leaves interrupts disabled.
    support::EnableInterrupts();
}

int BlockCalls = 0;
// Takes the presenter's place as the hook, so the test can count calls without needing a ring or a
// movie.
void CountBlock() {
    ++BlockCalls;
}

// The BIOS keeps its tick count as a 32-bit value at 0040:006C, low word first.
uint32_t BiosTicks() {
    return support::PeekWord(FarPtr{0x40, 0x6C}) |
           static_cast<uint32_t>(support::PeekWord(FarPtr{0x40, 0x6E})) << 16;
}

TEST_F(PlayerUnitTest, FrameClockCallsHookEveryInterruptAndBiosAtItsOwnRate) {
    Boot();
    const FarPtr bios_timer = support::GetVector(0x08);
    BlockCalls = 0;
    sb::BlockDoneHook = CountBlock;
    // The hook is already in place, because the first timer interrupt may call it as soon as the
    // clock runs. A rate of 30 gives 1193182 / 30 = 39772 in whole counts.
    player::StartFrameClock(support::RoutineAddress(player::FrameTimerHandler, "FrameTimerHandler"),
                            30);
    EXPECT_EQ(player::FrameClock.TimerDivisor, 39772);
    EXPECT_EQ(player::FrameClock.SavedTimerVector, bios_timer);
    EXPECT_EQ(machine_->pit().reload(0), 39772);
    EXPECT_EQ(machine_->pit().mode(0), 2);

    const uint32_t ticks_before = BiosTicks();
    while (BlockCalls < 600) {
        support::Halt();
        // The accumulator carries the input clocks not yet passed on to the BIOS. It must stay
        // below one BIOS period of 65536, or the BIOS would be falling behind.
        ASSERT_LT(player::FrameClock.TimerAccumulator, 0x10000u);
    }
    // The BIOS handler ran once for every 65536 input clocks: 600 x 39772 / 65536 times.
    EXPECT_EQ(BiosTicks() - ticks_before, 600u * 39772 / 65536);

    player::StopFrameClock();
    EXPECT_EQ(support::GetVector(0x08), bios_timer);
    // A reload value of 0 counts as 65536, the BIOS's own rate of about 18.2 ticks a second.
    EXPECT_EQ(machine_->pit().reload(0), 0);
    EXPECT_EQ(machine_->pit().mode(0), 2);
    const uint32_t ticks_stopped = BiosTicks();
    // With the BIOS vector and rate back, each halt ends with one timer interrupt and one BIOS
    // tick, and the hook is no longer reached.
    for (int i = 0; i < 20; ++i)
        support::Halt();
    EXPECT_EQ(BlockCalls, 600);
    EXPECT_EQ(BiosTicks() - ticks_stopped, 20u);
}

TEST_F(PlayerUnitTest, QuietStartupRaisesFrameRateToTwentyAndStoresThePresenter) {
    Boot();
    struct Case {
        uint8_t mono, frame_rate, expected_rate;
        sb::HookRoutine presenter;
    };
    // Rates of 12 and 4 are lifted to 20, while 20 and 60 stay. The timer count has 16 bits: 12
    // frames a second would need 99431, whereas 20 needs 59659.
    for (Case c : {Case{0, 12, 20, player::PresentChunk}, Case{1, 4, 20, player::PresentChunkMono},
                   Case{0, 20, 20, player::PresentChunk}, Case{0, 60, 60, player::PresentChunk}}) {
        SCOPED_TRACE(int(c.frame_rate));
        player::Values.MonoMode = c.mono;
        player::Values.FrameRate = c.frame_rate;
        player::QuietStartup();
        EXPECT_EQ(player::Values.FrameRate, c.expected_rate);
        EXPECT_EQ(sb::BlockDoneHook, c.presenter);
        EXPECT_EQ(player::FrameClock.TimerDivisor, 1193182 / c.expected_rate);
        // Each round must stop its clock, or the next start would save the frame handler as the
        // vector to go back to.
        player::StopFrameClock();
    }
}

// --- statistics and the end of playback ---

TEST(PlayerStatistics, PercentagesInTheirOrderOfOperations) {
    struct Case {
        int64_t idle_count;
        int32_t tick_count, idle_per_tick, disk_ticks;
        int32_t idle, disk;
    };
    // Idle is the whole passes per tick times 100 over the calibrated passes per tick: 1000000 /
    // 1000 = 1000, then 100000 / 2500 = 40. Disk is ticks times 100 over all ticks: 15000 / 1000 =
    // 15. Every division drops its remainder, a zero divisor gives 0, and the result is not capped
    // at 100, as the 15000 in the last row shows.
    const Case cases[] = {
        {1000000, 1000, 2500, 150, 40, 15},
        // 999 passes a tick, taken whole before the multiplication: 99900 / 2500.
        {999999, 1000, 2500, 0, 39, 0},
        {1000, 1000, 1, 1000, 100, 100},
        {5, 3, 2, 1, 50, 33},
        // Nothing measured: a run under one tick, or a calibration that counted nothing.
        {1000, 0, 2500, 0, 0, 0},
        {1000, 10, 0, 5, 0, 50},
        // A day of playback: the passes outgrow 32 bits, the disk ticks times 100 too.
        {14000000000, 1300000, 13000, 1000000, 82, 76},
        {6000000000, 40000000, 1, 30000000, 15000, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.idle_count << "/" << c.tick_count << "/" << c.idle_per_tick);
        EXPECT_EQ(player::IdlePercent(c.idle_count, c.tick_count, c.idle_per_tick), c.idle);
        EXPECT_EQ(player::DiskPercent(c.disk_ticks, c.tick_count), c.disk);
    }
}

// Goes through a quiet playback in the order start, run, finish. The vectors, the free memory and
// the cursor shape are noted before the first step changes them, so they can be compared at the
// end.
TEST_F(PlayerUnitTest, FinishPlaybackPutsVectorsTimerCursorAndModeBack) {
    Boot();
    player::Values.QuietMode = 1;
    player::Values.FrameRate = 30;
    player::Values.ChunkStride = 2735;
    player::Values.ChunkShift = 0;
    const FarPtr timer_vector = support::GetVector(0x08);
    const FarPtr tick_vector = support::GetVector(0x1C);
    const int32_t largest = support::MaxAvail();
    const uint16_t cursor_shape = machine_->memory().Read16(pc::bios_data::kCursorShape);

    player::CreateRing();
    player::InstallTickHook();
    EXPECT_NE(support::GetVector(0x1C), tick_vector);
    player::CalibrateIdle();
    EXPECT_GT(player::Counters.IdlePerTick, 0);
    support::HideCursor(0);
    player::QuietStartup();
    for (int i = 0; i < 40; ++i)
        support::Halt();
    EXPECT_GT(player::ReadTickCount(), 0);
    // Two unread keys wait in the keyboard buffer, which FinishPlayback has to empty.
    machine_->keyboard().Type(pc::KeyStroke{'a', 0x1E});
    machine_->keyboard().Type(pc::KeyStroke{'b', 0x30});

    player::FinishPlayback();

    EXPECT_EQ(support::GetVector(0x08), timer_vector);
    EXPECT_EQ(support::GetVector(0x1C), tick_vector);
    EXPECT_EQ(machine_->pit().reload(0), 0);
    EXPECT_EQ(machine_->pit().mode(0), 2);
    EXPECT_EQ(machine_->memory().Read16(pc::bios_data::kCursorShape), cursor_shape);
    // Mode 3 is the 80-column colour text mode.
    EXPECT_EQ(machine_->memory().Read8(pc::bios_data::kVideoMode), 3);
    EXPECT_FALSE(support::KeyAvailable());
    EXPECT_EQ(player::Ring, nullptr);
    EXPECT_EQ(support::MaxAvail(), largest);
    // The count is read before forty more halts. If the tick hook were still installed, it would
    // have moved on by then.
    const int32_t ticks = player::ReadTickCount();
    for (int i = 0; i < 40; ++i)
        support::Halt();
    EXPECT_EQ(player::ReadTickCount(), ticks) << "TickHook is off";

    // Searches for the first 20 characters of the banner alone, and everything after that point is
    // examined as the closing text.
    const size_t banner = console_.find(player::kCreditsBanner, 0, 20);
    ASSERT_NE(banner, std::string::npos);
    std::string end = console_.substr(banner);
    // Five lines with CR LF, one more LF, then the statistics.
    size_t statistics = end.find("Playback statistics:\r\n");
    ASSERT_NE(statistics, std::string::npos);
    std::string banner_text = end.substr(0, statistics);
    EXPECT_EQ(banner_text.rfind("kesplay ", 0), 0u);
    EXPECT_EQ(std::count(banner_text.begin(), banner_text.end(), '\r'), 5);
    // The extra line feed has no carriage return of its own, which is why five are counted above.
    EXPECT_EQ(banner_text.substr(banner_text.size() - 3), "\r\n\n");
    // The percentages depend on the run, so the checks cover the text around them. The pause and
    // segment counts are 0 because the test never pauses and never fills a segment.
    EXPECT_NE(end.find("\r\n# of pauses during playback: 0\r\nCPU was "), std::string::npos);
    EXPECT_NE(end.find("% idle\r\n"), std::string::npos);
    EXPECT_NE(end.find("% of total playback time was spent reading from disk\r\n"
                       "# of buffer segments still active: 0\r\n"),
              std::string::npos);
}

// Covers an end that bypasses FinishPlayback. The test does not stop the clock or remove the tick
// hook itself, so whatever is restored was restored on the way out.
TEST_F(PlayerUnitTest, AnyOtherEndAfterTheTickHookPutsTheVectorsBack) {
    Boot();
    player::Values.FrameRate = 30;
    const FarPtr timer_vector = support::GetVector(0x08);
    const FarPtr tick_vector = support::GetVector(0x1C);
    player::InstallTickHook();
    player::QuietStartup();
    for (int i = 0; i < 10; ++i)
        support::Halt();
    // A Ctrl-Break or a runtime error ends the program through the exit chain.
    EXPECT_EQ(RunUntilExit([] { support::Terminate(255); }), 255);
    // Both vectors have to be back, since two handlers were installed: the frame clock's on 08h
    // and the tick hook's on 1Ch.
    EXPECT_EQ(support::GetVector(0x08), timer_vector);
    EXPECT_EQ(support::GetVector(0x1C), tick_vector);
    EXPECT_EQ(machine_->pit().reload(0), 0);
}

} // namespace
