/*
 * Drives the emulated sound card as a DOS driver would, through its I/O ports, with a real
 * scheduler, DMA controllers and memory around it. A playback test makes a card, resets its DSP,
 * programs the DMA channel and then sends the start command, in that order. Time moves only when a
 * test or a polling helper advances the scheduler, so interrupt times can be compared exactly. The
 * bytes the card plays end up in a collecting sink, where they are checked against what was in
 * memory.
 */
#include "pc/board/sound_card.h"

#include "pc/board/dma_controllers.h"
#include "pc/bus/io_bus.h"
#include "pc/bus/memory.h"
#include "pc/bus/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace pc {
namespace {

// Records what the card reports. starts and formats grow together, one entry a transfer, while
// bytes runs on across transfers without marking where one ends.
class CollectingSink : public AudioSink {
  public:
    void TransferStarted(MachineTime when, const AudioFormat& format) override {
        starts.push_back(when);
        formats.push_back(format);
        ++open;
    }
    void SamplesPlayed(MachineTime, std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void TransferEnded(MachineTime) override { --open; }

    std::vector<MachineTime> starts;
    std::vector<AudioFormat> formats;
    std::vector<uint8_t> bytes;
    int open = 0;
};

class SoundCardTest : public ::testing::Test {
  protected:
    SoundCardTest() { dma.ClaimPorts(bus); }

    // Builds the card from a setting text, connects it to the bus and points base at it. The port
    // helpers use base, so this must come before them.
    void Make(std::string_view setting) {
        auto config = ParseCardSetting(setting);
        ASSERT_TRUE(config) << setting;
        card = std::make_unique<SoundCard>(
            *config, scheduler, dma, [this] { OnIrq(); }, &sink);
        card->ClaimPorts(bus);
        // The callback looks up card when it is called, so it follows a card that a later Make
        // puts in its place.
        dma.set_device_sync([this] { card->CatchUp(); });
        base = config->base_port;
    }

    void OnIrq() {
        // The time is noted before the test's own handler runs, so nothing the handler does can
        // shift it.
        irq_times.push_back(scheduler.now());
        if (on_irq)
            on_irq();
    }

    // The driver's access routines; each poll of a status port costs a microsecond.
    void WriteDsp(uint8_t value) {
        // Bit 7 of this port means the DSP is still busy. The limit of 1000 polls is one
        // millisecond of machine time, after which the test fails instead of hanging.
        for (int polls = 0; bus.In(base + 0xC) & 0x80; ++polls) {
            ASSERT_LT(polls, 1000);
            Advance(Duration::Microseconds(1));
        }
        bus.Out(base + 0xC, value);
    }
    void WriteDsp(std::initializer_list<uint8_t> values) {
        for (uint8_t value : values)
            WriteDsp(value);
    }
    uint8_t ReadDsp() {
        // Bit 7 here means a byte is waiting. Giving up returns 0, which is not the AAh that
        // ResetDsp looks for, so a silent DSP makes the reset report false.
        for (int polls = 0; !(bus.In(base + 0xE) & 0x80); ++polls) {
            if (polls == 1000)
                return 0;
            Advance(Duration::Microseconds(1));
        }
        return bus.In(base + 0xA);
    }
    bool ResetDsp() {
        // The reset is a pulse: 1, a wait of 3 us, then 0. The DSP answers it with AAh.
        bus.Out(base + 6, 1);
        Advance(Duration::Microseconds(3));
        bus.Out(base + 6, 0);
        return ReadDsp() == 0xAA;
    }
    uint8_t MixerRead(uint8_t index) {
        bus.Out(base + 4, index);
        return bus.In(base + 5);
    }
    void MixerWrite(uint8_t index, uint8_t value) {
        bus.Out(base + 4, index);
        bus.Out(base + 5, value);
    }
    // The driver's ProgramDma for a byte channel: single transfers to the card.
    void ProgramDma8(int channel, uint32_t linear, uint16_t count, bool auto_init) {
        static constexpr uint16_t kPage[4] = {0x87, 0x83, 0x81, 0x82};
        // The channel is masked while its registers change and unmasked by the last write. Port
        // 0Ch resets the flip-flop that makes address and count go low byte first, and the count
        // is one less than the bytes moved. For channel 1, 30000h and 882 bytes looping: mode 59h,
        // address 0000h, page 3 to port 83h, count 881 as 71h then 03h.
        bus.Out(0x0A, static_cast<uint8_t>(channel + 4));
        bus.Out(0x0B, static_cast<uint8_t>(0x48 + (auto_init ? 0x10 : 0) + channel));
        bus.Out(0x0C, 0);
        bus.Out(static_cast<uint16_t>(2 * channel), static_cast<uint8_t>(linear));
        bus.Out(static_cast<uint16_t>(2 * channel), static_cast<uint8_t>(linear >> 8));
        bus.Out(kPage[channel], static_cast<uint8_t>(linear >> 16));
        bus.Out(static_cast<uint16_t>(2 * channel + 1), static_cast<uint8_t>(count - 1));
        bus.Out(static_cast<uint16_t>(2 * channel + 1), static_cast<uint8_t>((count - 1) >> 8));
        bus.Out(0x0A, static_cast<uint8_t>(channel));
    }

    void Advance(Duration d) { scheduler.AdvanceTo(scheduler.now() + d); }
    // Advances in small steps, catching up before each step's memory writes as the machine does.
    void Run(Duration d, Duration step = Duration::Microseconds(250)) {
        MachineTime end = scheduler.now() + d;
        while (scheduler.now() < end) {
            scheduler.AdvanceTo(std::min(end, scheduler.now() + step));
            card->CatchUp();
        }
    }
    void WriteBuffer(uint32_t linear, const std::vector<uint8_t>& bytes) {
        // Samples already due must be fetched before the memory changes, or the card would play
        // the new bytes too early.
        card->CatchUp();
        for (size_t i = 0; i < bytes.size(); ++i)
            memory.Write8(linear + static_cast<uint32_t>(i), bytes[i]);
    }

    Scheduler scheduler;
    Memory memory;
    IoBus bus;
    DmaControllers dma{memory};
    CollectingSink sink;
    // Declared after the scheduler, the controllers and the sink it was given, so it is destroyed
    // before them.
    std::unique_ptr<SoundCard> card;
    uint16_t base = 0;
    std::vector<MachineTime> irq_times;
    std::function<void()> on_irq;
};

// The bytes climb by 3 and wrap at 256. Buffers with different small seeds differ at every
// position, so a half played out of turn shows up.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 3);
    return bytes;
}

TEST(CardSettingTest, ParsesModelsAndResources) {
    EXPECT_EQ(ParseCardSetting(kDefaultCardSetting), CardConfig{});
    EXPECT_EQ(ParseCardSetting("sb16"), CardConfig{});

    // Letter case, the order of the parts, tabs and spaces at either end make no difference.
    auto awe = ParseCardSetting("  AWE32 e640 a240\ti10 d3 h7 ");
    ASSERT_TRUE(awe);
    EXPECT_EQ(*awe, (CardConfig{CardModel::Awe32, 0x240, 10, 3, 7, 0x640}));
    EXPECT_EQ(ParseCardSetting("none")->model, CardModel::None);
    EXPECT_EQ(ParseCardSetting("sb2.1")->model, CardModel::Sb21);
    EXPECT_EQ(ParseCardSetting("sbpro2 H1")->dma16, 1) << "16-bit over a byte channel";

    for (const char* bad :
         {"", "   ", "sb3", "sb16 A22X", "sb16 A300", "sb16 A225", "sb16 H4", "sb16 D5", "sb16 I1",
          "sb16 I16", "sb16 X1", "sb16 A", "sb16 E630", "sb16 I12345"})
        EXPECT_FALSE(ParseCardSetting(bad)) << '"' << bad << '"';
}

TEST(CardSettingTest, BlasterTextAsABootFileSetsIt) {
    struct Case {
        const char* setting;
        const char* blaster;
    };
    // H appears for the 16-bit cards only and E for the awe32 only, even where both are left at
    // their defaults.
    for (const Case& c : std::initializer_list<Case>{
             {"sb1", "A220 I5 D1 T1"},
             {"sb2", "A220 I5 D1 T3"},
             {"sb2.1", "A220 I5 D1 T3"},
             {"sbpro", "A220 I5 D1 T2"},
             {"sbpro2", "A220 I5 D1 T4"},
             {"sb16", "A220 I5 D1 H5 T6"},
             {"awe32", "A220 I5 D1 H5 E620 T6"},
             {"live A240 I10 D3 H7", "A240 I10 D3 H7 T6"},
             {"none", ""},
         })
        EXPECT_EQ(BlasterText(*ParseCardSetting(c.setting)), c.blaster) << c.setting;
}

TEST_F(SoundCardTest, EachModelAnswersItsVersion) {
    struct Case {
        const char* model;
        uint8_t major, minor;
    };
    for (const Case& c : std::initializer_list<Case>{{"sb1", 1, 0x05},
                                                     {"sb2", 2, 0x01},
                                                     {"sb2.1", 2, 0x10},
                                                     {"sbpro", 3, 0x00},
                                                     {"sbpro2", 3, 0x02},
                                                     {"sb16", 4, 0x05},
                                                     {"awe32", 4, 0x0C},
                                                     {"live", 4, 0x0D}}) {
        // The previous card's ports are given up before the next one claims them: the sixteen at
        // the base, and the three groups of four that the awe32 uses.
        bus.Release(0x220, 16);
        bus.Release(0x620, 4);
        bus.Release(0xA20, 4);
        bus.Release(0xE20, 4);
        Make(c.model);
        ASSERT_TRUE(ResetDsp()) << c.model;
        WriteDsp(0xE1);
        EXPECT_EQ(ReadDsp(), c.major) << c.model;
        EXPECT_EQ(ReadDsp(), c.minor) << c.model;
    }
}

TEST_F(SoundCardTest, AnswersOnlyAtItsBase) {
    Make("sbpro A240");
    EXPECT_TRUE(ResetDsp());
    // Moves only the helpers, not the card, so the reset is sent to an address where no card
    // answers.
    base = 0x220;
    EXPECT_FALSE(ResetDsp());
    base = 0x240;
    EXPECT_EQ(bus.In(base + 0x4), 0xFF) << "the index port is write-only";
    EXPECT_EQ(bus.In(base + 0x8), 0xFF);
    EXPECT_EQ(bus.In(base + 0xF), 0xFF) << "no 16-bit acknowledge below 4.00";
    MixerWrite(0x22, 0xFF);
    EXPECT_EQ(MixerRead(0x22), 0xFF);
}

TEST_F(SoundCardTest, FirstModelHasNoMixer) {
    Make("sb1");
    MixerWrite(0x22, 0x00);
    EXPECT_EQ(MixerRead(0x22), 0xFF);
    EXPECT_EQ(MixerRead(0x02), 0xFF);
}

// The EMU8000's published identification test at base E.
bool ProbeEmu8000(IoBus& bus, uint16_t e) {
    // A write to e+802h selects a register, whose value is then read at e+800h or e+400h. The
    // first read at e+800h is thrown away and only the second is judged.
    bus.OutWord(e + 0x802, 0x00E0);
    bus.InWord(e + 0x800);
    if ((bus.InWord(e + 0x800) & 0x000F) != 0x000C)
        return false;
    bus.OutWord(e + 0x802, 0x003D);
    if ((bus.InWord(e + 0x400) & 0x007E) != 0x0058)
        return false;
    bus.OutWord(e + 0x802, 0x003E);
    return (bus.InWord(e + 0x400) & 0x0003) == 0x0003;
}

TEST_F(SoundCardTest, Emu8000AnswersItsProbeOnlyAtItsBase) {
    for (const char* setting : {"awe32", "awe32 E660", "sb16"}) {
        // A new bus for each setting keeps the previous card's ports from answering the probe.
        IoBus fresh;
        auto config = ParseCardSetting(setting);
        SoundCard awe(
            *config, scheduler, dma, [] {}, nullptr);
        awe.ClaimPorts(fresh);
        for (uint16_t e = 0x600; e <= 0x680; e += 0x20) {
            bool expected = config->model == CardModel::Awe32 && e == config->emu8000_port;
            EXPECT_EQ(ProbeEmu8000(fresh, e), expected) << setting << " at " << std::hex << e;
        }
    }
}

TEST_F(SoundCardTest, SixteenClassLoopingPlaybackAsTheDriverStartsIt) {
    // SbStartPlayback(0, buffer at 3000h:0000h, length 2 x 441, 22050 Hz, mono 8-bit).
    Make("sb16");
    ASSERT_TRUE(ResetDsp());
    const uint32_t buffer = 0x30000;
    const size_t half = 441;
    const std::vector<uint8_t> a = Pattern(half, 1), b = Pattern(half, 2), c = Pattern(half, 3),
                               d = Pattern(half, 4);
    WriteBuffer(buffer, a);
    WriteBuffer(buffer + half, b);

    // The interrupt handler: acknowledge as the status register says, refill the half just done.
    int blocks = 0;
    std::vector<uint8_t> status_seen;
    // This runs inside the card's own interrupt callback and goes back into the card through its
    // ports and CatchUp, so the card must be ready for that when it raises the interrupt.
    on_irq = [&] {
        uint8_t status = MixerRead(0x82);
        status_seen.push_back(status);
        bus.In(static_cast<uint16_t>(base + ((status & 1) ? 0xE : 0xF)));
        ++blocks;
        if (blocks == 1)
            WriteBuffer(buffer, c);
        if (blocks == 2)
            WriteBuffer(buffer + half, d);
    };

    WriteDsp({0x42, 0x56, 0x22});
    ProgramDma8(1, buffer, 2 * half, true);
    // The block is half the DMA buffer, so an interrupt comes at the end of each half: 441 samples
    // at 22050 Hz are exactly 20 ms. The length goes out as 440, B8h then 01h.
    WriteDsp({0xC6, 0x00, static_cast<uint8_t>(half - 1), static_cast<uint8_t>((half - 1) >> 8)});
    ASSERT_EQ(sink.starts.size(), 1u);
    const MachineTime start = sink.starts[0];
    Run(Duration::Milliseconds(80));

    ASSERT_EQ(blocks, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(irq_times[k], start + Duration::Milliseconds(20) * (k + 1)) << k;
    EXPECT_EQ(status_seen, std::vector<uint8_t>(4, 0x01));
    EXPECT_EQ(MixerRead(0x82), 0x00) << "acknowledged";
    ASSERT_EQ(sink.formats.size(), 1u);
    EXPECT_EQ(sink.formats[0].sample_rate, 22050u);

    std::vector<uint8_t> expected;
    for (const auto* part : {&a, &b, &c, &d})
        expected.insert(expected.end(), part->begin(), part->end());
    ASSERT_GE(sink.bytes.size(), expected.size());
    // The card may have begun a fifth block by the end of the run, so anything past the four
    // expected ones is cut off.
    sink.bytes.resize(expected.size());
    EXPECT_EQ(sink.bytes, expected);
}

TEST_F(SoundCardTest, SampleIsFetchedAsMemoryWasAtItsTime) {
    Make("sbpro2");
    ASSERT_TRUE(ResetDsp());
    const uint32_t buffer = 0x20000;
    WriteBuffer(buffer, std::vector<uint8_t>(100, 0x11));
    // The time constant is 256 minus the microseconds a sample: 9Ch is 156, and 256 - 156 = 100.
    WriteDsp({0xD1, 0x40, 0x9C}); // 100 us a sample
    ProgramDma8(1, buffer, 100, true);
    WriteDsp({0x48, 99, 0, 0x1C});
    ASSERT_EQ(sink.starts.size(), 1u);
    const MachineTime start = sink.starts[0];

    // At 2.05 ms samples 0-20 have played; the rest of the buffer changes now.
    scheduler.AdvanceTo(start + Duration::Microseconds(2050));
    WriteBuffer(buffer, std::vector<uint8_t>(100, 0x22));
    Run(Duration::Milliseconds(8));
    ASSERT_GE(sink.bytes.size(), 100u);
    sink.bytes.resize(100);
    std::vector<uint8_t> expected(21, 0x11);
    expected.resize(100, 0x22);
    EXPECT_EQ(sink.bytes, expected);
}

TEST_F(SoundCardTest, MaskedChannelStallsUntilUnmasked) {
    Make("sb16");
    ASSERT_TRUE(ResetDsp());
    WriteDsp({0x40, 0x9C});
    ProgramDma8(1, 0x20000, 20, true);
    WriteDsp({0xC6, 0x00, 9, 0}); // 1 ms blocks
    ASSERT_EQ(sink.starts.size(), 1u);
    const MachineTime start = sink.starts[0];

    // Samples 0 to 4 were due at 0 to 400 us, so half of the ten-sample block is done when the
    // channel is masked. The other five start at 5 ms and take 500 us, which puts the interrupt at
    // 5.5 ms.
    scheduler.AdvanceTo(start + Duration::Microseconds(450));
    bus.Out(0x0A, 0x05);
    scheduler.AdvanceTo(start + Duration::Milliseconds(5));
    EXPECT_TRUE(irq_times.empty());
    bus.Out(0x0A, 0x01); // the card resumes at once: five samples left
    Run(Duration::Milliseconds(1));
    ASSERT_EQ(irq_times.size(), 1u);
    EXPECT_EQ(irq_times[0], start + Duration::Microseconds(5500));
}

TEST_F(SoundCardTest, ProMixerStereoSwitchMakesStereoTransfers) {
    Make("sbpro");
    ASSERT_TRUE(ResetDsp());
    MixerWrite(0x0E, MixerRead(0x0E) | 0x02);
    WriteDsp({0xD1});
    ProgramDma8(1, 0x20000, 200, true);
    // E9h is 233, so a byte takes 256 - 233 = 23 us, or 43478 bytes a second. Two channels share
    // them, which leaves 21739 Hz.
    WriteDsp({0x40, 0xE9, 0x48, 99, 0, 0x90});
    ASSERT_EQ(sink.formats.size(), 1u);
    EXPECT_EQ(sink.formats[0].channels, 2);
    EXPECT_EQ(sink.formats[0].sample_rate, 21739u);
}

TEST_F(SoundCardTest, SixteenBitSamplesOverAByteChannel) {
    Make("sb16 D1 H1");
    ASSERT_TRUE(ResetDsp());
    const std::vector<uint8_t> words = Pattern(32, 9);
    WriteBuffer(0x20000, words);
    ProgramDma8(1, 0x20000, 32, true);
    // The block length counts samples, not bytes: 15 means 16 samples, the 32 bytes of the DMA
    // buffer. They last 2 ms, so a run of 3 ms sees one interrupt.
    WriteDsp({0x41, 0x1F, 0x40, 0xB6, 0x10, 15, 0}); // 8000 Hz, 16 samples a block
    Run(Duration::Milliseconds(3));
    ASSERT_EQ(irq_times.size(), 1u);
    ASSERT_GE(sink.bytes.size(), words.size());
    sink.bytes.resize(words.size());
    EXPECT_EQ(sink.bytes, words);
}

} // namespace
} // namespace pc
