// The sound driver as the real kesplay drives it, read back from the machine's trace: what the
// DSP, the DMA controller, the mixer and the interrupt controllers were told, in order, for
// each card class; and SbInit's failures as the user sees them.
#include "process_runner.h"
#include "sb_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using sb_testing::DriverTokens;
using sb_testing::Hex;
using sb_testing::MixerAccess;
using sb_testing::MixerAccesses;
using sb_testing::MovieBytes;
using sb_testing::ParseTrace;
using sb_testing::PortEvent;
using testing_support::KesplayBinary;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using testing_support::WriteFile;
using Tokens = std::vector<std::string>;

Tokens operator+(Tokens a, const Tokens& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Played {
    RunResult result;
    std::vector<PortEvent> trace;
    int audio_files = 0;
};

struct PlayOptions {
    std::string card = "sb16";
    uint16_t rate = 22050;
    uint16_t chunk = 735;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string keys = "n Enter";
};

Played Play(const PlayOptions& play) {
    TempDirectory dir;
    WriteFile(dir.File("movie.ksq"), MovieBytes(play.rate, play.chunk, 12));
    std::filesystem::create_directory(dir.File("rec"));
    RunOptions options;
    options.directory = dir.path();
    options.arguments = {"movie.ksq"};
    options.arguments.insert(options.arguments.end(), play.arguments.begin(), play.arguments.end());
    options.environment = play.environment;
    options.environment["KESPC_CARD"] = play.card;
    options.environment["KESPC_KEYS"] = play.keys;
    options.environment["KESPC_TRACE"] = dir.File("trace.txt");
    options.environment["KESPC_RECORD"] = dir.File("rec");
    Played played;
    played.result = RunProgram(KesplayBinary(), options);
    played.trace = ParseTrace(ReadFile(dir.File("trace.txt")));
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("rec")))
        if (entry.path().extension() == ".wav")
            ++played.audio_files;
    return played;
}

// What SbInit sends before playback, by class: the reset and version read, the interrupt
// test's 256-byte output at 22050 Hz (block 128), the reset that ends it and the stop.
const Tokens kInit4xx = {"reset", "E1", "42", "56",    "22", "dma 59", "C6",
                         "00",    "7F", "00", "reset", "DA", "reset"};
const Tokens kInitPro = {"reset", "E1", "D1", "dma 59", "40",    "D2", "0E=00", "0C=08",
                         "48",    "7F", "00", "1C",     "reset", "D3", "DA",    "reset"};
// The 2.xx mixer has no register 0Eh, which reads FFh, so its bit 1 shows in every write of
// the filter bits the driver makes there regardless.
const Tokens kInit2xx = {"reset", "E1", "D1", "dma 59", "40",    "D2", "0E=02", "0C=08",
                         "48",    "7F", "00", "1C",     "reset", "D3", "DA",    "reset"};

const Tokens kStop4xx = {"DA", "reset"};
const Tokens kStopNormal = {"D3", "DA", "reset"};

TEST(SbDriverTrace, PlaybackStartAndStopForEachClass) {
    // The player's sizes: AudioChunkSize 735, so the block length sent is 734 (DEh 02h).
    struct Case {
        std::string card;
        uint16_t rate;
        Tokens start;
        Tokens stop;
        std::string name;
    } cases[] = {
        {"sb16",
         22050,
         {"42", "56", "22", "dma 59", "C6", "00", "DE", "02"},
         kStop4xx,
         "Soundblaster 16"},
        {"sb16",
         44100,
         {"42", "AC", "44", "dma 59", "C6", "00", "DE", "02"},
         kStop4xx,
         "Soundblaster 16"},
        {"awe32",
         22050,
         {"42", "56", "22", "dma 59", "C6", "00", "DE", "02"},
         kStop4xx,
         "Soundblaster AWE32/64"},
        {"live",
         11025,
         {"42", "2B", "11", "dma 59", "C6", "00", "DE", "02"},
         kStop4xx,
         "Soundblaster Live!"},
        {"sbpro",
         22050,
         {"D1", "dma 59", "40", "D2", "0E=00", "0C=08", "48", "DE", "02", "1C"},
         kStopNormal,
         "Soundblaster Pro"},
        {"sbpro",
         44100,
         {"D1", "dma 59", "40", "E9", "0E=20", "48", "DE", "02", "90"},
         {"reset", "D3", "0E=20"},
         "Soundblaster Pro"},
        {"sbpro",
         23000,
         {"D1", "dma 59", "40", "D4", "0E=00", "0C=08", "48", "DE", "02", "1C"},
         kStopNormal,
         "Soundblaster Pro"},
        {"sbpro",
         23001,
         {"D1", "dma 59", "40", "D4", "0E=00", "0C=08", "48", "DE", "02", "90"},
         {"reset", "D3", "0E=00"},
         "Soundblaster Pro"},
        {"sbpro",
         8000,
         {"D1", "dma 59", "40", "82", "0E=00", "0C=00", "48", "DE", "02", "1C"},
         kStopNormal,
         "Soundblaster Pro"},
        {"sbpro2",
         44100,
         {"D1", "dma 59", "40", "E9", "0E=20", "48", "DE", "02", "90"},
         {"reset", "D3", "0E=20"},
         "Soundblaster Pro 2.0"},
        {"sb2.1",
         44100,
         {"D1", "dma 59", "40", "E9", "0E=22", "48", "DE", "02", "90"},
         {"reset", "D3", "0E=20"},
         "Soundblaster 2.1"},
        {"sb2.1",
         22050,
         {"D1", "dma 59", "40", "D2", "0E=02", "0C=08", "48", "DE", "02", "1C"},
         kStopNormal,
         "Soundblaster 2.1"},
        {"sb2",
         44100,
         {"D1", "dma 59", "40", "E9", "0E=22", "48", "DE", "02", "1C"},
         kStopNormal,
         "Soundblaster 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card + " at " + std::to_string(c.rate));
        PlayOptions options;
        options.card = c.card;
        options.rate = c.rate;
        Played played = Play(options);
        ASSERT_EQ(played.result.exit_code, 0) << played.result.out << played.result.err;
        EXPECT_NE(played.result.out.find("\r\n" + c.name + " initialized.\r\n"), std::string::npos)
            << played.result.out;

        bool dsp4 = c.card == "sb16" || c.card == "awe32" || c.card == "live";
        bool pro = c.card == "sbpro" || c.card == "sbpro2";
        // At exit: the speaker off, then (Pro class) the filter registers as the save after the
        // interrupt test found them.
        Tokens exit = pro ? Tokens{"D3", "0C=08", "0E=00"} : Tokens{"D3"};
        Tokens init = dsp4 ? kInit4xx : pro ? kInitPro : kInit2xx;
        Tokens expected = init + c.start + c.stop + exit;
        EXPECT_EQ(DriverTokens(played.trace), expected);
        // Each half of the looping buffer is one block: the DMA counts both halves.
        EXPECT_EQ(played.audio_files, 2);
    }
}

// The DMA channel's address and count as the player's start programs them: the whole of
// DmaLength, auto-initialised, on channel 1.
TEST(SbDriverTrace, PlaybackDmaCoversBothHalvesOfTheBufferWithinOnePage) {
    Played played = Play({});
    ASSERT_EQ(played.result.exit_code, 0);
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    size_t modes = 0;
    for (const PortEvent& e : played.trace) {
        if (e.IsOut(0x0B))
            ++modes;
        if (modes == 2 && e.kind == PortEvent::Out &&
            (e.port == 0x02 || e.port == 0x03 || e.port == 0x83))
            writes.push_back({e.port, static_cast<uint8_t>(e.value)});
    }
    ASSERT_EQ(writes.size(), 5u);
    uint32_t address = writes[0].second | writes[1].second << 8;
    uint32_t count = (writes[3].second | writes[4].second << 8) + 1;
    EXPECT_EQ(writes[2].first, 0x83);
    EXPECT_EQ(count, 1470u);
    EXPECT_LE(address + count, 0x10000u);
}

TEST(SbDriverTrace, InterruptTestUnmasksTheLineAndSeesTheFirstBlockEnd) {
    Played played = Play({});
    ASSERT_EQ(played.result.exit_code, 0);
    const auto& t = played.trace;
    auto mask_read =
        std::find_if(t.begin(), t.end(), [](const PortEvent& e) { return e.IsIn(0x21); });
    ASSERT_NE(mask_read, t.end());
    auto mask_write =
        std::find_if(mask_read, t.end(), [](const PortEvent& e) { return e.IsOut(0x21); });
    ASSERT_NE(mask_write, t.end());
    EXPECT_EQ(mask_write->value, mask_read->value & ~0x20);

    // The test's block of 128 samples at 22050 Hz ends about 5.8 ms after its last DSP byte,
    // and only then is the test output stopped (DAh).
    auto started = std::find_if(
        mask_write, t.end(), [](const PortEvent& e) { return e.IsOut(0x22C) && e.value == 0xC6; });
    ASSERT_NE(started, t.end());
    auto last_byte = started + 3;
    auto irq = std::find_if(started, t.end(), [](const PortEvent& e) {
        return e.kind == PortEvent::Irq && e.port == 5;
    });
    auto stop = std::find_if(started, t.end(),
                             [](const PortEvent& e) { return e.IsOut(0x22C) && e.value == 0xDA; });
    ASSERT_NE(irq, t.end());
    ASSERT_LT(irq, stop);
    EXPECT_GE(irq->time - last_byte->time, 5'500'000);
    EXPECT_LE(irq->time - last_byte->time, 6'500'000);
    EXPECT_TRUE(std::any_of(
        irq, stop, [](const PortEvent& e) { return e.kind == PortEvent::Int && e.port == 0x0D; }));
}

TEST(SbDriverTrace, SecondControllerLineGetsBothEndsOfInterruptAndItsOwnMaskBit) {
    PlayOptions options;
    options.card = "sb16 A220 I10 D1 H5";
    Played played = Play(options);
    ASSERT_EQ(played.result.exit_code, 0) << played.result.err;
    const auto& t = played.trace;

    // Unmasked at A1h only: the first controller's cascade line stays as it is.
    EXPECT_FALSE(std::any_of(t.begin(), t.end(), [](const PortEvent& e) { return e.IsOut(0x21); }));
    std::vector<uint16_t> a1_writes;
    for (const PortEvent& e : t)
        if (e.IsOut(0xA1))
            a1_writes.push_back(e.value);
    ASSERT_EQ(a1_writes.size(), 2u);
    EXPECT_EQ(a1_writes[0] & 0x04, 0);
    EXPECT_EQ(a1_writes[1] & 0x04, 0x04);

    // Every interrupt: status 82h, the 8-bit acknowledge, then A0h before 20h.
    int interrupts = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != PortEvent::Int || t[i].port != 0x72)
            continue;
        ++interrupts;
        std::vector<std::string> seen;
        for (size_t j = i + 1; j < t.size() && seen.size() < 5; ++j) {
            if (t[j].kind == PortEvent::Out || t[j].kind == PortEvent::In)
                seen.push_back((t[j].kind == PortEvent::Out ? "out " : "in ") +
                               Hex(t[j].port >> 8) + Hex(static_cast<uint8_t>(t[j].port)));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"out 0224", "in 0225", "in 022E", "out 00A0",
                                                  "out 0020"}));
    }
    EXPECT_GT(interrupts, 5);

    // At exit, after the speaker goes off: one end of interrupt, to the second controller.
    auto last_dsp =
        std::find_if(t.rbegin(), t.rend(), [](const PortEvent& e) { return e.IsOut(0x22C); });
    ASSERT_EQ(last_dsp->value, 0xD3);
    std::vector<uint16_t> eoi_ports;
    for (auto it = last_dsp.base(); it != t.end(); ++it)
        if ((it->IsOut(0x20) || it->IsOut(0xA0)) && it->value == 0x20)
            eoi_ports.push_back(it->port);
    EXPECT_EQ(eoi_ports, std::vector<uint16_t>{0xA0});
}

// The save after the interrupt test against the restore at exit, register by register.
TEST(SbDriverTrace, MixerRestoreAtExitGivesBackWhatTheSaveRead) {
    struct Case {
        std::string card;
        uint16_t rate;
        std::vector<uint8_t> registers;
        uint8_t kept_bits; // of the volume registers; the others come back whole
    } cases[] = {
        // 44100 Hz on the Pro class turns the output filter off while it plays.
        {"sbpro", 44100, {0x22, 0x04, 0x26, 0x28, 0x2E, 0x0C, 0x0E}, 0xFF},
        {"sb2", 22050, {0x02, 0x0A, 0x06, 0x08}, 0xFF},
        {"sb16",
         22050,
         {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x44, 0x45, 0x46,
          0x47},
         0xF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        PlayOptions options;
        options.card = c.card;
        options.rate = c.rate;
        Played played = Play(options);
        ASSERT_EQ(played.result.exit_code, 0);
        // The save reads everything after the interrupt test, before the second start's DMA
        // programming; the restore writes after the speaker goes off at exit.
        size_t second_start = 0, modes = 0, exit_d3 = 0;
        for (size_t i = 0; i < played.trace.size(); ++i) {
            if (played.trace[i].IsOut(0x0B) && ++modes == 2)
                second_start = i;
            if (played.trace[i].IsOut(0x22C) && played.trace[i].value == 0xD3)
                exit_d3 = i;
        }
        std::map<uint8_t, uint8_t> saved, restored;
        for (const MixerAccess& a : MixerAccesses(played.trace)) {
            if (!a.write && a.position < second_start)
                saved[a.index] = a.value;
            if (a.write && a.position > exit_d3)
                restored[a.index] = a.value;
        }
        std::vector<uint8_t> written;
        for (const auto& [index, value] : restored)
            written.push_back(index);
        std::vector<uint8_t> expected_registers = c.registers;
        if (c.card == "sb16")
            for (uint8_t r = 0x3C; r <= 0x43; ++r)
                expected_registers.push_back(r);
        std::sort(expected_registers.begin(), expected_registers.end());
        EXPECT_EQ(written, expected_registers);
        for (uint8_t index : c.registers) {
            ASSERT_TRUE(saved.count(index)) << Hex(index);
            uint8_t kept = (index == 0x0C || index == 0x0E) ? 0xFF : c.kept_bits;
            EXPECT_EQ(restored[index], saved[index] & kept) << "register " << Hex(index);
        }
        if (c.card == "sb16") {
            for (uint8_t r = 0x3C; r <= 0x43; ++r) {
                EXPECT_EQ(restored[r], saved[r]) << "register " << Hex(r);
            }
        }
    }
}

const char kDisplayQuestion[] = "Are you running this program on a *real* hardware CGA card?";
const char kCardFailure[] = "Fatal #4: Couldn't initialize Sound Blaster\r\n";

TEST(SbDriverTrace, InitialisationFailuresEndInFatalErrorFourAfterTheDisplaySetup) {
    struct Case {
        std::string what;
        std::string card;
        std::map<std::string, std::string> environment;
        uint16_t base;
        Tokens tokens;
    } cases[] = {
        {"BLASTER unset", "none", {}, 0x220, {}},
        {"BLASTER empty", "sb16", {{"BLASTER", ""}}, 0x220, {}},
        {"no D", "sb16", {{"BLASTER", "A220 I5 H5 T6"}}, 0x220, {}},
        {"no I", "sb16", {{"BLASTER", "A220 D1 H5 T6"}}, 0x220, {}},
        {"no A", "sb16", {{"BLASTER", "I5 D1 H5 T6"}}, 0x220, {}},
        {"base port cut short", "sb16", {{"BLASTER", "I5 D1 A22"}}, 0x22, {}},
        {"no card at the port", "none", {{"BLASTER", "A220 I5 D1 H5 T6"}}, 0x220, {"reset"}},
        {"wrong port", "sb16", {{"BLASTER", "A240 I5 D1 H5 T6"}}, 0x240, {"reset"}},
        {"DSP 1.05", "sb1", {}, 0x220, {"reset", "E1"}},
        // Lines no card can use: the driver would take over the timer's or the keyboard's
        // vector, and then wait on the timer's ticks for ever.
        {"line 0", "sb16", {{"BLASTER", "A220 I0 D1 H5 T6"}}, 0x220, {}},
        {"line 1", "sb16", {{"BLASTER", "A220 I1 D1 H5 T6"}}, 0x220, {}},
        {"line 16", "sb16", {{"BLASTER", "A220 I16 D1 H5 T6"}}, 0x220, {}},
        {"wrong interrupt line",
         "sb16",
         {{"BLASTER", "A220 I7 D1 H5 T6"}},
         0x220,
         {"reset", "E1", "42", "56", "22", "dma 59", "C6", "00", "7F", "00", "DA", "reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayOptions options;
        options.card = c.card;
        options.environment = c.environment;
        Played played = Play(options);
        EXPECT_EQ(played.result.exit_code, 4) << played.result.err;
        const std::string& out = played.result.out;
        ASSERT_GE(out.size(), sizeof kCardFailure - 1);
        EXPECT_EQ(out.substr(out.size() - (sizeof kCardFailure - 1)), kCardFailure);
        EXPECT_NE(out.find(kDisplayQuestion), std::string::npos) << out;
        EXPECT_EQ(out.find("initialized."), std::string::npos);
        EXPECT_EQ(DriverTokens(played.trace, c.base), c.tokens);
    }
}

TEST(SbDriverTrace, FailedInterruptTestLeavesMaskChannelAndCardAsTheyWere) {
    PlayOptions options;
    options.environment["BLASTER"] = "A220 I7 D1 H5 T6";
    Played played = Play(options);
    ASSERT_EQ(played.result.exit_code, 4) << played.result.err;
    std::vector<uint16_t> reads, writes;
    std::vector<uint16_t> channel_masks;
    for (const PortEvent& e : played.trace) {
        if (e.IsIn(0x21))
            reads.push_back(e.value);
        if (e.IsOut(0x21))
            writes.push_back(e.value);
        if (e.IsOut(0x0A))
            channel_masks.push_back(e.value);
    }
    ASSERT_FALSE(reads.empty());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], reads[0] & ~0x80);
    EXPECT_EQ(writes[1], reads[0]);
    // Programmed (masked, unmasked) for the test, then masked again.
    EXPECT_EQ(channel_masks, (std::vector<uint16_t>{0x05, 0x01, 0x05}));
    // The card played the test's output, and nothing after it.
    EXPECT_EQ(played.audio_files, 1);
}

TEST(SbDriverTrace, QuietModeLeavesTheCardAlone) {
    PlayOptions options;
    options.arguments = {"/q"};
    Played played = Play(options);
    ASSERT_EQ(played.result.exit_code, 0);
    for (const PortEvent& e : played.trace) {
        bool card_port = e.port >= 0x220 && e.port < 0x230;
        EXPECT_FALSE(card_port && (e.kind == PortEvent::In || e.kind == PortEvent::Out)) << e.port;
    }
}

TEST(SbDriverTrace, SpeedFactorScalesTheRateWithinItsLimits) {
    // The start's rate bytes follow SbInit's 13 tokens.
    struct Case {
        std::vector<std::string> arguments;
        Tokens rate;
    } cases[] = {
        {{"/s2"}, {"42", "AC", "44"}},
        {{"/s3"}, {"42", "B1", "8E"}},
        {{"/s0.5"}, {"42", "2B", "11"}},
        {{"/s1e30"}, {"42", "B1", "8E"}},
        // Factors that give no rate leave the movie's own.
        {{"/s0"}, {"42", "56", "22"}},
        {{"/s-2"}, {"42", "56", "22"}},
        {{"/sfast"}, {"42", "56", "22"}},
        {{"/s"}, {"42", "56", "22"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        PlayOptions options;
        options.arguments = c.arguments;
        Played played = Play(options);
        ASSERT_EQ(played.result.exit_code, 0);
        Tokens tokens = DriverTokens(played.trace);
        ASSERT_GE(tokens.size(), kInit4xx.size() + 3);
        EXPECT_EQ(Tokens(tokens.begin() + kInit4xx.size(), tokens.begin() + kInit4xx.size() + 3),
                  c.rate);
        // The report and frame rate stay the movie's.
        EXPECT_NE(played.result.out.find("with an audio sample rate of 22050."), std::string::npos);
    }
}

TEST(SbDriverTrace, AudioChunkBeyondTheBufferIsRefusedBeforeTheCardIsTouched) {
    PlayOptions options;
    options.rate = 44100;
    options.chunk = 8054;
    Played played = Play(options);
    EXPECT_EQ(played.result.exit_code, 4);
    const std::string message =
        "Fatal #4: Audio chunk too large for sound playback (over 8053 bytes)\r\n";
    ASSERT_GE(played.result.out.size(), message.size());
    EXPECT_EQ(played.result.out.substr(played.result.out.size() - message.size()), message);
    EXPECT_TRUE(DriverTokens(played.trace).empty());

    // The largest chunk that fits plays: its block is 8053 samples.
    options.chunk = 8053;
    played = Play(options);
    ASSERT_EQ(played.result.exit_code, 0) << played.result.out;
    Tokens tokens = DriverTokens(played.trace);
    ASSERT_GE(tokens.size(), kInit4xx.size() + 8);
    EXPECT_EQ(Tokens(tokens.begin() + kInit4xx.size() + 4, tokens.begin() + kInit4xx.size() + 8),
              (Tokens{"C6", "00", "74", "1F"}));
}

TEST(SbDriverTrace, AudioChunkShorterThanItsHandlerIsRefusedBeforeTheCardIsTouched) {
    const std::string message =
        "Fatal #4: Audio chunk too short for sound playback (under 2 ms of sound)\r\n";
    const struct Case {
        uint16_t rate, chunk;
        std::vector<std::string> arguments;
        bool refused;
        bool card_untouched = true;
    } cases[] = {
        {22050, 22, {}, true},
        {22050, 44, {}, true},
        {22050, 45, {}, false},
        // The /s factor makes the blocks shorter; it is read once the card answered.
        {22050, 60, {"/s2"}, true, false},
        // The card plays no slower than about 3906 Hz, whatever the header says.
        {100, 3, {}, true},
        // Without sound the handler is the timer's, and any chunk plays.
        {22050, 3, {"/q"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunk << " at " << c.rate);
        PlayOptions options;
        options.rate = c.rate;
        options.chunk = c.chunk;
        options.arguments = c.arguments;
        Played played = Play(options);
        if (!c.refused) {
            EXPECT_EQ(played.result.exit_code, 0) << played.result.out << played.result.err;
            continue;
        }
        EXPECT_EQ(played.result.exit_code, 4);
        ASSERT_GE(played.result.out.size(), message.size());
        EXPECT_EQ(played.result.out.substr(played.result.out.size() - message.size()), message);
        if (c.card_untouched) {
            EXPECT_TRUE(DriverTokens(played.trace).empty());
        }
    }
}

TEST(SbDriverTrace, MonochromeModePlaysSoundWithoutTheCardLine) {
    PlayOptions options;
    options.arguments = {"/m"};
    options.keys = "y Enter";
    Played played = Play(options);
    ASSERT_EQ(played.result.exit_code, 0) << played.result.out;
    EXPECT_EQ(played.result.out.find("initialized."), std::string::npos);
    Tokens start = {"42", "56", "22", "dma 59", "C6", "00", "DE", "02"};
    EXPECT_EQ(DriverTokens(played.trace), kInit4xx + start + kStop4xx + Tokens{"D3"});
}

} // namespace
