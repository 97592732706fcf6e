/*
 * Drives SbDsp from outside: bytes go in through its ports, and the results show in the answers
 * read back, the samples handed to the sink, the DMA requests and the times its interrupt line is
 * raised. Make() wires the chip's pins to plain fields that a test can change while a transfer
 * runs. Time moves only when a test advances the scheduler, so expected moments are exact to the
 * nanosecond. A test usually calls Make() and Reset(), notes the start time, sends commands and
 * advances. Reading ReadStatus also acknowledges the 8-bit interrupt, which must happen before a
 * further block can raise the line again.
 */
#include "pc/chips/card_dsp.h"

#include "pc/bus/scheduler.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pc {
namespace {

// The DSP's timing as docs/decisions.md gives it: AAh 100 us after the reset line falls, the
// write buffer busy for 2 us after each byte.
constexpr Duration kDocumentedResetDelay = Duration::Microseconds(100);
constexpr Duration kDocumentedWriteBusy = Duration::Microseconds(2);

// Keeps what the DSP put out, transfer by transfer.
class RecordingSink : public AudioSink {
  public:
    struct Transfer {
        MachineTime started;
        AudioFormat format;
        std::vector<uint8_t> bytes;
        // Empty while the transfer is running.
        std::optional<MachineTime> ended;
    };

    void TransferStarted(MachineTime when, const AudioFormat& format) override {
        transfers.push_back({when, format, {}, std::nullopt});
    }
    void SamplesPlayed(MachineTime, std::span<const uint8_t> bytes) override {
        ASSERT_FALSE(transfers.empty());
        ASSERT_FALSE(transfers.back().ended);
        transfers.back().bytes.insert(transfers.back().bytes.end(), bytes.begin(), bytes.end());
    }
    void TransferEnded(MachineTime when) override {
        ASSERT_FALSE(transfers.empty());
        transfers.back().ended = when;
    }

    std::vector<Transfer> transfers;
};

MachineTime At(int64_t ns) {
    return MachineTime::FromNanoseconds(ns);
}

class DspTest : public ::testing::Test {
  protected:
    // Builds a fresh chip of the given version, major number in the high byte: 0x0405 is 4.05. The
    // pins read the fixture's fields at call time, so changing dma_masked or stereo_switch later
    // takes effect without another Make().
    void Make(uint16_t version) {
        SbDsp::Pins pins;
        pins.read_dma8 = [this]() -> std::optional<uint8_t> {
            if (dma_masked)
                return std::nullopt;
            // Counts only bytes really handed over, so a masked channel leaves dma_reads alone.
            // The source repeats after its last byte.
            return source[dma_reads++ % source.size()];
        };
        pins.read_dma16 = [this]() -> std::optional<uint16_t> {
            if (dma_masked)
                return std::nullopt;
            // Here dma_reads counts words: 256 source bytes make 128 words, low byte first, so the
            // bytes 00h 01h give 0100h.
            size_t i = dma_reads++ % (source.size() / 2);
            return static_cast<uint16_t>(source[2 * i] | source[2 * i + 1] << 8);
        };
        pins.write_dma8 = [this](uint8_t value) {
            recorded.push_back(value);
            return !dma_masked;
        };
        // Stores the moment of each raise, not the level of the line; interrupt_status() tells
        // what is still pending.
        pins.raise_irq = [this] { irq_times.push_back(scheduler.now()); };
        pins.stereo_output = [this] { return stereo_switch; };
        pins.sink = &sink;
        dsp = std::make_unique<SbDsp>(scheduler, version, std::move(pins));
    }

    // Writes the bytes back to back with no time passing and without polling the busy bit, so a
    // whole command sequence takes effect at the current clock time.
    void Send(std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes)
            dsp->WritePort(SbDsp::Port::WriteData, byte);
    }
    uint8_t ReadData() { return dsp->ReadPort(SbDsp::Port::ReadData); }
    // Bit 7 of the read status means a byte is waiting. This is the same port that acknowledges
    // the 8-bit interrupt, so calling it in the middle of a transfer can change when the line is
    // next raised.
    bool DataWaiting() { return dsp->ReadPort(SbDsp::Port::ReadStatus) & 0x80; }
    void Advance(Duration d) { scheduler.AdvanceTo(scheduler.now() + d); }
    void AdvanceTo(int64_t ns) { scheduler.AdvanceTo(At(ns)); }

    // Pulses the reset line and takes the AAh answer out of the buffer, so that the next
    // ReadData() belongs to the test's own command. It moves the clock by 100 us, which is why
    // tests read their start time afterwards.
    void Reset() {
        dsp->WritePort(SbDsp::Port::Reset, 1);
        dsp->WritePort(SbDsp::Port::Reset, 0);
        Advance(kDocumentedResetDelay);
        ASSERT_TRUE(DataWaiting());
        ASSERT_EQ(ReadData(), 0xAA);
    }

    Scheduler scheduler;
    std::vector<uint8_t> source = std::vector<uint8_t>(256);
    // Bytes in 8-bit transfers, words in 16-bit ones. Neither Make() nor Reset() sets it back.
    size_t dma_reads = 0;
    bool dma_masked = false;
    bool stereo_switch = false;
    std::vector<uint8_t> recorded;
    std::vector<MachineTime> irq_times;
    RecordingSink sink;
    // Declared last and so destroyed first, while the scheduler, the sink and the fields its pins
    // refer to still exist.
    std::unique_ptr<SbDsp> dsp;
};

TEST_F(DspTest, ResetAnswersAaAfterItsDelay) {
    Make(0x0405);
    dsp->WritePort(SbDsp::Port::Reset, 1);
    // The line is held high far longer than the reset delay, to show that the 100 us count from
    // the write of 0 and not from the write of 1.
    Advance(Duration::Milliseconds(55));
    dsp->WritePort(SbDsp::Port::Reset, 0);
    EXPECT_FALSE(DataWaiting());
    EXPECT_NE(ReadData(), 0xAA);
    EXPECT_TRUE(dsp->ReadPort(SbDsp::Port::WriteData) & 0x80) << "busy while it initialises";
    Advance(kDocumentedResetDelay - Duration::Nanoseconds(1));
    EXPECT_FALSE(DataWaiting());
    Advance(Duration::Nanoseconds(1));
    EXPECT_TRUE(DataWaiting());
    EXPECT_EQ(ReadData(), 0xAA);
    EXPECT_FALSE(DataWaiting());
    EXPECT_EQ(ReadData(), 0xAA) << "the data latch holds the last byte";
}

TEST_F(DspTest, WriteBufferIsBusyBrieflyAfterEachByte) {
    Make(0x0300);
    Reset();
    // An idle write buffer reads 7Fh: bit 7, the busy flag, is clear and the other bits are set.
    EXPECT_EQ(dsp->ReadPort(SbDsp::Port::WriteData), 0x7F);
    Send({0xD1});
    EXPECT_TRUE(dsp->ReadPort(SbDsp::Port::WriteData) & 0x80);
    Advance(kDocumentedWriteBusy - Duration::Nanoseconds(1));
    EXPECT_TRUE(dsp->ReadPort(SbDsp::Port::WriteData) & 0x80);
    Advance(Duration::Nanoseconds(1));
    EXPECT_EQ(dsp->ReadPort(SbDsp::Port::WriteData), 0x7F);
}

TEST_F(DspTest, AnswersItsVersionAndIdentification) {
    Make(0x0302);
    Reset();
    // E1h queues two bytes, major version first.
    Send({0xE1});
    EXPECT_EQ(ReadData(), 0x03);
    EXPECT_EQ(ReadData(), 0x02);
    // E0h answers with its argument inverted: 5Ah becomes A5h.
    Send({0xE0, 0x5A});
    EXPECT_EQ(ReadData(), 0xA5);
    // E4h stores a byte and E8h reads it back.
    Send({0xE4, 0x3C, 0xE8});
    EXPECT_EQ(ReadData(), 0x3C);
    // D8h reports the speaker state that D1h and D3h set: FFh for on, 00h for off.
    Send({0xD1, 0xD8});
    EXPECT_EQ(ReadData(), 0xFF);
    Send({0xD3, 0xD8});
    EXPECT_EQ(ReadData(), 0x00);
    Send({0xE3});
    std::string copyright;
    // The string's length is not assumed: bytes are taken until none is waiting, and the
    // terminating zero must be among them as the last.
    while (DataWaiting())
        copyright.push_back(static_cast<char>(ReadData()));
    ASSERT_FALSE(copyright.empty());
    EXPECT_EQ(copyright.back(), '\0');
    EXPECT_EQ(copyright.find("COPYRIGHT"), 0u);
}

TEST_F(DspTest, CommandsAVersionLacksAreIgnored) {
    // 1.05 has no E0h: the command is dropped and its would-be argument is no command either.
    Make(0x0105);
    Reset();
    Send({0xE0, 0x5A, 0xE1});
    EXPECT_EQ(ReadData(), 0x01);
    EXPECT_EQ(ReadData(), 0x05);
    EXPECT_FALSE(DataWaiting());
    // Nor 1Ch or 42h: no transfer starts.
    Send({0x42, 0x56, 0x22, 0x1C, 0xF3});
    EXPECT_FALSE(dsp->transfer_running());
    EXPECT_EQ(dsp->interrupt_status(), 0);
}

TEST_F(DspTest, TimeConstantRateShowsItsRounding) {
    // 22050 Hz asked of a 3.00 DSP: time constant D2h, 46 us a sample, 21739.13 Hz.
    Make(0x0300);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    // 48h sets the block length as count minus one, low byte first, so 99 means 100 samples; 1Ch
    // then starts the repeating transfer.
    Send({0xD1, 0x40, 0xD2, 0x48, 99, 0, 0x1C});
    ASSERT_EQ(sink.transfers.size(), 1u);
    // Refers into the sink's vector, so it stays valid only while no further transfer starts.
    const AudioFormat& format = sink.transfers[0].format;
    EXPECT_EQ(format.sample_rate, 21739u);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.bits, 8);
    // The period is a fraction of nanoseconds; multiplying across compares it without a division
    // that would round.
    EXPECT_EQ(format.frame_period_numerator, 46000 * format.frame_period_denominator);

    for (int block = 1; block <= 3; ++block) {
        const int64_t end = start + block * 100 * 46000;
        // One nanosecond early there must be no new interrupt, which pins the block end exactly:
        // 4.6 ms, 9.2 ms and 13.8 ms after the start.
        AdvanceTo(end - 1);
        EXPECT_EQ(irq_times.size(), static_cast<size_t>(block - 1));
        AdvanceTo(end);
        ASSERT_EQ(irq_times.size(), static_cast<size_t>(block)) << block;
        EXPECT_EQ(irq_times.back(), At(end));
        // Acknowledges the block's interrupt; otherwise the line would stay high and the next
        // block would add no entry to irq_times.
        dsp->ReadPort(SbDsp::Port::ReadStatus);
    }
}

TEST_F(DspTest, RateCommandPlaysExactRateWithoutDrift) {
    Make(0x0405);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    // 42h takes the rate itself, high byte first: 5622h is 22050. The length 127 again means 128
    // samples.
    Send({0x42, 0x56, 0x22, 0xC6, 0x00, 127, 0});
    ASSERT_EQ(sink.transfers.size(), 1u);
    EXPECT_EQ(sink.transfers[0].format.sample_rate, 22050u);
    EXPECT_EQ(sink.transfers[0].format.frame_period_numerator * 22050,
              1000000000 * sink.transfers[0].format.frame_period_denominator);

    // Block k ends at start + k x 128 / 22050 s, each time rounded down from the start.
    for (int64_t block = 1; block <= 50; ++block) {
        // Block 1 ends at 5804988 ns and block 2 at 11609977 ns. Adding up rounded block lengths
        // would give 11609976 for block 2 and fall further behind with each block.
        AdvanceTo(start + block * 128 * 1000000000 / 22050);
        ASSERT_EQ(irq_times.size(), static_cast<size_t>(block));
        EXPECT_EQ(irq_times.back().nanoseconds(), start + block * 128 * 1000000000 / 22050);
        dsp->ReadPort(SbDsp::Port::ReadStatus);
    }
    EXPECT_EQ(dma_reads, 50u * 128 + 1) << "the next block's first sample is due at the end";
}

TEST_F(DspTest, SingleCycleStopsAfterItsBlock) {
    Make(0x0201);
    Reset();
    Send({0xD1, 0x40, 0x9C, 0x14, 9, 0}); // 100 us a sample, 10 samples
    AdvanceTo(scheduler.now().nanoseconds() + 10 * 100000);
    EXPECT_EQ(irq_times.size(), 1u);
    EXPECT_FALSE(dsp->transfer_running());
    ASSERT_EQ(sink.transfers.size(), 1u);
    EXPECT_EQ(sink.transfers[0].bytes.size(), 10u);
    EXPECT_EQ(sink.transfers[0].ended, irq_times[0]);
    // A long wait afterwards shows that nothing restarts: no second interrupt and no eleventh DMA
    // read.
    Advance(Duration::Seconds(1));
    EXPECT_EQ(irq_times.size(), 1u);
    EXPECT_EQ(dma_reads, 10u);
}

TEST_F(DspTest, SamplesArriveInOrderAsTheDmaGivesThem) {
    Make(0x0302);
    Reset();
    // Rising values make a lost, repeated or swapped sample visible in the comparison.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i);
    Send({0xD1, 0x40, 0x9C, 0x48, 63, 0, 0x1C});
    // Steps of 317 us fall between the 100 us sample times, so the DSP has to catch up by three or
    // four samples at a time.
    for (int step = 0; step < 20; ++step) {
        Advance(Duration::Microseconds(317));
        dsp->CatchUp();
    }
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < dma_reads; ++i)
        expected.push_back(source[i % source.size()]);
    ASSERT_EQ(sink.transfers.size(), 1u);
    EXPECT_EQ(sink.transfers[0].bytes, expected);
    // A sample is due at time 0 and then every 100 us. The 20 steps reach 6340 us, so 63 + 1 = 64
    // samples have been read, just filling the block without starting the next.
    EXPECT_EQ(dma_reads, 20u * 317 / 100 + 1);
}

TEST_F(DspTest, SpeakerMutesOutputBelowFourOnly) {
    // Both chips share one scheduler, sink and DMA counter, so the old transfers are cleared. The
    // source is one constant value, which makes the position the second chip reads from
    // unimportant.
    for (uint16_t version : {0x0300, 0x0405}) {
        Make(version);
        sink.transfers.clear();
        Reset();
        source.assign(256, 0x33);
        Send({0x40, 0x9C, 0x14, 3, 0}); // speaker off after reset
        Advance(Duration::Milliseconds(1));
        ASSERT_EQ(sink.transfers.size(), 1u);
        // Below 4.00 a speaker that is off turns the output into 80h, the middle of the unsigned
        // 8-bit range; from 4.00 on the samples pass unchanged.
        uint8_t heard = version < 0x400 ? 0x80 : 0x33;
        EXPECT_EQ(sink.transfers[0].bytes, std::vector<uint8_t>(4, heard)) << std::hex << version;
    }
}

TEST_F(DspTest, ExitAutoInitEndsAfterTheCurrentBlock) {
    Make(0x0405);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    Send({0x40, 0x9C, 0xC6, 0x00, 9, 0}); // 1 ms blocks
    // Halfway through the second block, so DAh has to let it finish at 2 ms: two blocks of 10
    // samples give the 20 bytes below.
    AdvanceTo(start + 1500000);
    Send({0xDA});
    AdvanceTo(start + 10000000);
    ASSERT_EQ(irq_times.size(), 1u) << "the first interrupt was never acknowledged";
    ASSERT_EQ(sink.transfers.size(), 1u);
    EXPECT_EQ(sink.transfers[0].ended, At(start + 2000000));
    EXPECT_EQ(sink.transfers[0].bytes.size(), 20u);
    EXPECT_FALSE(dsp->transfer_running());
    EXPECT_EQ(dsp->interrupt_status(), SbDsp::kInterrupt8);
}

TEST_F(DspTest, UnacknowledgedInterruptHoldsTheLineHigh) {
    Make(0x0405);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    Send({0x40, 0x9C, 0xC6, 0x00, 9, 0});
    // Three blocks have ended by now, but the first interrupt still holds the line, so only one
    // raise is seen.
    AdvanceTo(start + 3000000);
    EXPECT_EQ(irq_times.size(), 1u);
    dsp->ReadPort(SbDsp::Port::Acknowledge16);
    EXPECT_EQ(dsp->interrupt_status(), SbDsp::kInterrupt8) << "0Fh acknowledges 16-bit only";
    dsp->ReadPort(SbDsp::Port::ReadStatus);
    EXPECT_EQ(dsp->interrupt_status(), 0);
    AdvanceTo(start + 4000000);
    EXPECT_EQ(irq_times.size(), 2u);
    EXPECT_EQ(irq_times.back(), At(start + 4000000));
}

TEST_F(DspTest, SixteenBitTransferRaisesTheSixteenBitInterrupt) {
    Make(0x0405);
    Reset();
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i);
    // The length counts words, not frames: 7 means 8 words, which are 4 stereo frames.
    Send({0x41, 0xAC, 0x44, 0xB6, 0x30, 7, 0}); // 44100 Hz, signed stereo, 8 words a block
    ASSERT_EQ(sink.transfers.size(), 1u);
    const AudioFormat& format = sink.transfers[0].format;
    EXPECT_EQ(format.sample_rate, 44100u);
    EXPECT_EQ(format.frame_period_numerator * 44100, 1000000000 * format.frame_period_denominator);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.bits, 16);
    EXPECT_TRUE(format.is_signed);
    // Four frames last 90702.9 ns; the division rounds down to 90702, and the interrupt must have
    // come by then.
    Advance(Duration::Nanoseconds(4 * 1000000000LL / 44100));
    ASSERT_EQ(irq_times.size(), 1u);
    EXPECT_EQ(dsp->interrupt_status(), SbDsp::kInterrupt16);
    dsp->ReadPort(SbDsp::Port::ReadStatus);
    EXPECT_EQ(dsp->interrupt_status(), SbDsp::kInterrupt16) << "0Eh acknowledges 8-bit only";
    dsp->ReadPort(SbDsp::Port::Acknowledge16);
    EXPECT_EQ(dsp->interrupt_status(), 0);
    // The 8 words are 16 bytes. Only these are compared, because samples of a following block may
    // already be in the sink.
    std::vector<uint8_t> first(source.begin(), source.begin() + 16);
    EXPECT_EQ(
        std::vector<uint8_t>(sink.transfers[0].bytes.begin(), sink.transfers[0].bytes.begin() + 16),
        first);
}

TEST_F(DspTest, ForcedInterrupts) {
    Make(0x0405);
    Reset();
    Send({0xF2});
    EXPECT_EQ(irq_times.size(), 1u);
    EXPECT_EQ(dsp->interrupt_status(), SbDsp::kInterrupt8);
    // Both interrupt kinds share one line, so the second request sets its status bit without a new
    // raise.
    Send({0xF3});
    EXPECT_EQ(irq_times.size(), 1u) << "the line is already high";
    EXPECT_EQ(dsp->interrupt_status(), SbDsp::kInterrupt8 | SbDsp::kInterrupt16);
}

TEST_F(DspTest, HighSpeedIgnoresCommandsUntilReset) {
    Make(0x0201);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    Send({0xD1, 0x40, 0xE9, 0x48, 99, 0, 0x90});
    EXPECT_TRUE(dsp->high_speed());
    // Taken as commands, these would answer with the version, end the transfer after its block and
    // pause it. In high speed none of them may have an effect.
    Send({0xE1, 0xDA, 0xD0});
    EXPECT_FALSE(DataWaiting());
    // Blocks last 100 x 23 us = 2.3 ms. Two have ended with one raise between them; the
    // acknowledge below lets the third add the second entry.
    AdvanceTo(start + 2 * 100 * 23000);
    dsp->ReadPort(SbDsp::Port::ReadStatus);
    AdvanceTo(start + 3 * 100 * 23000);
    EXPECT_EQ(irq_times.size(), 2u) << "neither DAh nor D0h was taken";

    // Reset is the way out of the repeating high-speed transfer: it ends the transfer at the sink
    // too, and commands are taken again.
    Reset();
    EXPECT_FALSE(dsp->high_speed());
    EXPECT_FALSE(dsp->transfer_running());
    ASSERT_EQ(sink.transfers.size(), 1u);
    EXPECT_TRUE(sink.transfers[0].ended);
    Send({0xE1});
    EXPECT_EQ(ReadData(), 0x02);
}

TEST_F(DspTest, HighSpeedSingleCycleLeavesHighSpeedAtItsEnd) {
    Make(0x0300);
    Reset();
    Send({0x40, 0xE9, 0x48, 9, 0, 0x91});
    EXPECT_TRUE(dsp->high_speed());
    // Ten samples of 23 us. The single-cycle block's end alone leaves high speed, with no reset,
    // so E1h is answered again.
    Advance(Duration::Nanoseconds(10 * 23000));
    EXPECT_EQ(irq_times.size(), 1u);
    EXPECT_FALSE(dsp->high_speed());
    Send({0xE1});
    EXPECT_EQ(ReadData(), 0x03);
}

TEST_F(DspTest, ProStereoSwitchMakesFramesOfTwoSamples) {
    // 22050 Hz stereo on a 3.xx DSP: time constant E9h, 23 us a sample, 46 us a frame.
    Make(0x0300);
    Reset();
    stereo_switch = true;
    Send({0xD1, 0x40, 0xE9, 0x48, 99, 0, 0x90});
    ASSERT_EQ(sink.transfers.size(), 1u);
    EXPECT_EQ(sink.transfers[0].format.channels, 2);
    EXPECT_EQ(sink.transfers[0].format.sample_rate, 21739u);
    // The block length still counts single samples in stereo: 100 samples of 23 us, or 50 frames,
    // end after 2.3 ms.
    Advance(Duration::Nanoseconds(100 * 23000));
    EXPECT_EQ(irq_times.size(), 1u);
}

TEST_F(DspTest, MaskedChannelStallsTheDsp) {
    Make(0x0405);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    Send({0x40, 0x9C, 0xC6, 0x00, 9, 0}); // 100 us a sample, 1 ms blocks
    AdvanceTo(start + 450000);
    // Fetches the samples due at 0, 100, 200, 300 and 400 us before the mask goes on; the expected
    // count of 5 depends on this.
    dsp->CatchUp();
    dma_masked = true;
    AdvanceTo(start + 5000000);
    EXPECT_TRUE(irq_times.empty());
    EXPECT_EQ(dma_reads, 5u);

    // Unmasked at 5 ms: the sixth sample comes now and the block ends 500 us later.
    dma_masked = false;
    dsp->CatchUp();
    EXPECT_EQ(dma_reads, 6u);
    AdvanceTo(start + 5500000 - 1);
    EXPECT_TRUE(irq_times.empty());
    AdvanceTo(start + 5500000);
    ASSERT_EQ(irq_times.size(), 1u);
    ASSERT_EQ(sink.transfers.size(), 1u);
    // The ten samples of the block and the first of the next one, which is due at the very moment
    // the block ends.
    EXPECT_EQ(sink.transfers[0].bytes.size(), 11u);
}

TEST_F(DspTest, PauseDelaysTheBlockEnd) {
    Make(0x0300);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    Send({0xD1, 0x40, 0x9C, 0x48, 9, 0, 0x1C});
    AdvanceTo(start + 300000);
    Send({0xD0});
    AdvanceTo(start + 2300000);
    EXPECT_TRUE(irq_times.empty());
    // The samples at 0, 100, 200 and 300 us were taken before the pause. Six are left, 600 us of
    // playing, so the end moves from 1 ms to 2.9 ms.
    EXPECT_EQ(dma_reads, 4u);
    Send({0xD4});
    AdvanceTo(start + 2300000 + 600000);
    ASSERT_EQ(irq_times.size(), 1u);
    EXPECT_EQ(irq_times[0], At(start + 2900000));
}

TEST_F(DspTest, CommandDuringAutoInitTakesOverAtTheBlockEnd) {
    Make(0x0201);
    Reset();
    const int64_t start = scheduler.now().nanoseconds();
    Send({0xD1, 0x40, 0x9C, 0x48, 9, 0, 0x1C});
    AdvanceTo(start + 500000);
    Send({0x14, 4, 0}); // five samples single-cycle, after this block
    AdvanceTo(start + 1000000);
    ASSERT_EQ(sink.transfers.size(), 2u);
    EXPECT_EQ(sink.transfers[0].ended, At(start + 1000000));
    EXPECT_EQ(sink.transfers[1].started, At(start + 1000000));
    // Acknowledges the repeating block's interrupt, so that the five samples ending at 1.5 ms can
    // raise a second one.
    dsp->ReadPort(SbDsp::Port::ReadStatus);
    AdvanceTo(start + 2000000);
    EXPECT_EQ(irq_times.size(), 2u);
    EXPECT_EQ(irq_times[1], At(start + 1500000));
    EXPECT_FALSE(dsp->transfer_running());
}

TEST_F(DspTest, RecordingStoresSilence) {
    Make(0x0201);
    Reset();
    // 24h records with the length again given minus one: 2 means three bytes, written to memory as
    // 80h.
    Send({0x40, 0x9C, 0x24, 2, 0});
    Advance(Duration::Milliseconds(1));
    EXPECT_EQ(recorded, std::vector<uint8_t>(3, 0x80));
    EXPECT_EQ(irq_times.size(), 1u);
    EXPECT_TRUE(sink.transfers.empty()) << "recording puts nothing out";
}

} // namespace
} // namespace pc
