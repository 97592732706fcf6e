// Picture and sound together, end to end in the sim clock: what the recordings show and hold.
#include "player_fixture.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

std::string AudioOf(int k, uint16_t chunk);

namespace {

using namespace testing_support;

constexpr uint16_t kFrameBytes = 2000;

// A movie whose chunk k shows the character 'A' + k % 26 everywhere and whose audio counts
// k, k+1, ... so that every chunk's sound is told from every other's.
std::string Movie(uint16_t rate, uint16_t chunk, int chunks) {
    std::string movie = player_testing::MovieHeaderBytes(rate, chunk);
    for (int k = 0; k < chunks; ++k) {
        for (int cell = 0; cell < kFrameBytes / 2; ++cell) {
            movie += static_cast<char>('A' + k % 26);
            movie += static_cast<char>(0x1F);
        }
        movie += AudioOf(k, chunk);
    }
    return movie;
}

struct Wav {
    uint32_t rate = 0;
    std::vector<uint8_t> samples;
    int64_t start_ns = -1;
};

Wav ReadWav(const std::string& path) {
    std::string bytes = ReadFile(path);
    Wav wav;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::string id = bytes.substr(at, 4);
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (id == "fmt ")
            std::memcpy(&wav.rate, bytes.data() + at + 12, 4);
        else if (id == "data")
            wav.samples.assign(bytes.begin() + static_cast<long>(at) + 8,
                               bytes.begin() + static_cast<long>(at + 8 + size));
        else if (id == "mtim")
            std::memcpy(&wav.start_ns, bytes.data() + at + 8, 8);
        at += 8 + size + (size & 1);
    }
    return wav;
}

int LastTransfer(const std::string& directory) {
    int last = 0;
    while (std::filesystem::exists(directory + "/audio-" + std::to_string(last + 1) + ".wav"))
        ++last;
    return last;
}

RunResult Play(const TempDirectory& dir, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& extra = {}) {
    RunOptions options;
    options.arguments = arguments;
    options.directory = dir.path();
    options.environment["KESPC_KEYS"] = "n Enter";
    options.environment["KESPC_RECORD"] = dir.File("rec");
    for (const auto& [name, value] : extra)
        options.environment[name] = value;
    return RunProgram(KesplayBinary(), options);
}

} // namespace

// The audio of chunk k: bytes that differ from chunk to chunk and stay clear of silence (7Fh
// is reached, but never for a whole chunk).
std::string AudioOf(int k, uint16_t chunk) {
    std::string audio;
    for (int i = 0; i < chunk; ++i)
        audio += static_cast<char>((k * 7 + i) % 200 + 10);
    return audio;
}

namespace {

TEST(SoundPlayback, TheRecordedSoundIsTheChunksInOrderOneBlockAfterTheirFrames) {
    TempDirectory dir;
    const uint16_t chunk = 735;
    WriteFile(dir.File("m.ksq"), Movie(22050, chunk, 100));
    RunResult result = Play(dir, {"m.ksq"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_NE(result.out.find("Soundblaster 16 initialized.\r\n"), std::string::npos) << result.out;

    int last = LastTransfer(dir.File("rec"));
    ASSERT_GE(last, 2) << "the interrupt test, then the movie";
    Wav wav = ReadWav(dir.File("rec") + "/audio-" + std::to_string(last) + ".wav");
    EXPECT_EQ(wav.rate, 22050u);
    ASSERT_GE(wav.start_ns, 0);

    // Silence while the ring first fills, in whole blocks, then chunk 0, 1, ... The output
    // stops as soon as the last chunk has been presented, while the card plays the one before:
    // the sound of the last two chunks is cut, as the player's stop has always done.
    size_t lead = 0;
    while (lead < wav.samples.size() && wav.samples[lead] == 0x7F)
        ++lead;
    ASSERT_EQ(lead % chunk, 0u) << "the silence is whole blocks";
    ASSERT_GT(wav.samples.size(), lead + 94u * chunk);
    ASSERT_LT(wav.samples.size(), lead + 95u * chunk);
    for (int k = 0; k < 95; ++k) {
        std::string expected = AudioOf(k, chunk);
        size_t at = lead + static_cast<size_t>(k) * chunk;
        size_t length = std::min<size_t>(chunk, wav.samples.size() - at);
        ASSERT_EQ(0, std::memcmp(wav.samples.data() + at, expected.data(), length))
            << "chunk " << k;
    }

    // Each frame's sound starts one block after its screen: the same offset for every frame.
    std::vector<pc::ScreenRecord> screens =
        player_testing::ReadScreenRecords(dir.File("rec/screen.bin"));
    // (The console lines the player prints after the calibration screen go over it too, so
    // frames are found by their letters in order: A, B, C, ...)
    std::vector<int64_t> frame_times;
    for (const pc::ScreenRecord& r : screens) {
        uint8_t expected = static_cast<uint8_t>('A' + frame_times.size() % 26);
        if (r.columns == 40 && r.cells[0] == expected && frame_times.size() < 96)
            frame_times.push_back(r.time.nanoseconds());
    }
    ASSERT_EQ(frame_times.size(), 96u);
    const double period_ns = 1e9 / 22050.0;
    const double block_ns = chunk * period_ns;
    double first_offset = 0;
    for (int k = 0; k < 96; ++k) {
        double sound_ns = wav.start_ns + (lead + static_cast<double>(k) * chunk) * period_ns;
        double offset = sound_ns - static_cast<double>(frame_times[k]);
        if (k == 0)
            first_offset = offset;
        // The frame is written by the interrupt at the end of the block before its sound,
        // after the presenter has copied the chunk's audio: a little less than one block.
        EXPECT_GT(offset, block_ns - 3e6) << k;
        EXPECT_LE(offset, block_ns) << k;
        EXPECT_NEAR(offset, first_offset, 1.0) << "no drift, frame " << k;
    }
}

TEST(SoundPlayback, TheSpeedFactorChangesTheRateTheCardPlays) {
    struct Case {
        const char* factor;
        const char* card;
        uint32_t rate;
    } cases[] = {
        {"/s2", "sb16", 44100},
        {"/s0.5", "sb16", 11025},
        // 66150 Hz is limited to 45454 by the player and to 45000 by a DSP 4.xx.
        {"/s3", "sb16", 45000},
        // A DSP 3.00 plays 45454 Hz from time constant E9h: 1000000 / 23.
        {"/s3", "sbpro", 43478},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.factor) + " " + c.card);
        TempDirectory dir;
        WriteFile(dir.File("m.ksq"), Movie(22050, 735, 16));
        RunResult result = Play(dir, {c.factor, "m.ksq"}, {{"KESPC_CARD", c.card}});
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        int last = LastTransfer(dir.File("rec"));
        Wav wav = ReadWav(dir.File("rec") + "/audio-" + std::to_string(last) + ".wav");
        EXPECT_EQ(wav.rate, c.rate);
    }
}

TEST(SoundPlayback, EveryCardModelPlaysAMovieToTheEnd) {
    const char* models[] = {"sb2", "sb2.1", "sbpro", "sbpro2", "sb16", "awe32", "live"};
    const char* names[] = {"Soundblaster 2.0",     "Soundblaster 2.1", "Soundblaster Pro",
                           "Soundblaster Pro 2.0", "Soundblaster 16",  "Soundblaster AWE32/64",
                           "Soundblaster Live!"};
    for (size_t i = 0; i < std::size(models); ++i) {
        SCOPED_TRACE(models[i]);
        TempDirectory dir;
        WriteFile(dir.File("m.ksq"), Movie(22050, 735, 24));
        RunResult result = Play(dir, {"m.ksq"}, {{"KESPC_CARD", models[i]}});
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find(std::string(names[i]) + " initialized.\r\n"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("# of buffer segments still active: 0\r\n"), std::string::npos)
            << result.out;
        int last = LastTransfer(dir.File("rec"));
        Wav wav = ReadWav(dir.File("rec") + "/audio-" + std::to_string(last) + ".wav");
        // 24 chunks at IoFactor 4: 24 are played, after the initial silence.
        EXPECT_GE(wav.samples.size(), 24u * 735) << "the movie's sound was played";
    }
    TempDirectory dir;
    WriteFile(dir.File("m.ksq"), Movie(22050, 735, 8));
    RunResult old_card = Play(dir, {"m.ksq"}, {{"KESPC_CARD", "sb1"}});
    EXPECT_EQ(old_card.exit_code, 4);
    EXPECT_TRUE(old_card.out.ends_with("Fatal #4: Couldn't initialize Sound Blaster\r\n"))
        << old_card.out;
}

} // namespace
