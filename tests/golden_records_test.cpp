// A golden run that differs names its first differing record and shows it as the run has it.
#include "golden_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Sends the baseline through its written form and back, so the tests cover DigestLines and
// ReadDigests along with the comparison.
std::string Difference(const std::string& label, const std::string& baseline,
                       const std::string& run) {
    return golden::FirstDifference(
        label, golden::Records(label, run),
        golden::ReadDigests(golden::DigestLines(golden::Records(label, baseline))));
}

// Appends the lowest byte first, the order in which Records reads numbers: 11025 in four bytes is
// 11 2B 00 00.
void PutLittle(std::string& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

// A 40x25 screen record at `ms` whose top left reads `text`.
std::string ScreenRecord(int64_t ms, const std::string& text) {
    std::string record;
    PutLittle(record, static_cast<uint64_t>(ms) * 1000000, 8);
    // 0x28 is 40 columns and 0x19 is 25 rows. They have to agree with the cells appended below, or
    // the next record would be looked for in the wrong place.
    record += std::string("\x01\x28\x19", 3);
    std::string cells(40 * 25 * 2, '\0');
    for (size_t i = 0; i < 40 * 25; ++i)
        cells[2 * i] = i < text.size() ? text[i] : ' ';
    return record + cells;
}

std::string Wav(const std::string& samples, uint32_t rate) {
    std::string wav = "RIFF";
    // 36 bytes stand between this field and the samples: 4 for "WAVE", 24 for the fmt chunk and 8
    // for the head of the data chunk.
    PutLittle(wav, 36 + samples.size(), 4);
    wav += "WAVEfmt ";
    PutLittle(wav, 16, 4);
    PutLittle(wav, 1, 2);    // PCM
    PutLittle(wav, 1, 2);    // mono
    PutLittle(wav, rate, 4); // frames a second
    PutLittle(wav, rate, 4); // bytes a second
    PutLittle(wav, 1, 2);    // bytes a frame
    PutLittle(wav, 8, 2);    // bits a sample
    wav += "data";
    PutLittle(wav, samples.size(), 4);
    return wav + samples;
}

TEST(GoldenRecords, AgreeingRecordsReportNothing) {
    EXPECT_EQ(Difference("trace.txt", "a\nb\n", "a\nb\n"), "");
}

TEST(GoldenRecords, NamesTheFirstDifferingLineAndShowsIt) {
    EXPECT_EQ(
        Difference("trace.txt", "in 0x61 1\nout 0x43 2\nint 8\n", "in 0x61 1\nout 0x43 3\nint 9\n"),
        "trace.txt: line 2 is the first to differ; this run has:\nout 0x43 3\n");
    // A run that stops early has no record to show, so only the two counts are given.
    EXPECT_EQ(Difference("stdout", "a\nb\nc\n", "a\nb\n"),
              "stdout: the run ends after 2 records; the baseline has 3\n");
    EXPECT_EQ(Difference("stdout", "a\n", "a\nmore\n"),
              "stdout: line 2 is the first to differ (the baseline has only 1 records); this run "
              "has:\nmore\n");
}

TEST(GoldenRecords, NamesTheFirstDifferingScreenByNumberAndTime) {
    // The second and third screens both change, and only the second may be named. Its 100 ms are
    // stored as 100000000 ns and shown as 0.100000 s.
    const std::string baseline =
        ScreenRecord(0, "first") + ScreenRecord(100, "second") + ScreenRecord(200, "third");
    const std::string run =
        ScreenRecord(0, "first") + ScreenRecord(100, "SECOND") + ScreenRecord(200, "THIRD");
    const std::string difference = Difference("rec/screen.bin", baseline, run);
    EXPECT_EQ(difference.substr(0, difference.find('\n') + 1),
              "rec/screen.bin: screen 2 at 0.100000 s is the first to differ; this run has:\n");
    // The row is shown at its full width: six letters and 34 spaces make 40 columns.
    EXPECT_NE(difference.find("|SECOND" + std::string(34, ' ') + "|\n"), std::string::npos);
}

TEST(GoldenRecords, NamesTheFirstDifferingSoundBlockBySampleOffset) {
    // 600 one-byte samples make blocks of 256, 256 and 88. Samples 300 and 590 fall in the second
    // and third, so the block at 256 is named, at 256 / 11025 = 0.023220 s. Sample 300 is the 45th
    // of its block, past the 16 shown, so all the values printed are 128.
    std::string samples(600, '\x80');
    std::string changed = samples;
    changed[300] = '\x81';
    changed[590] = '\x00';
    EXPECT_EQ(Difference("rec/audio-2.wav", Wav(samples, 11025), Wav(changed, 11025)),
              "rec/audio-2.wav: samples from offset 256 (0.023220 s) is the first to differ; this "
              "run has:\n128 128 128 128 128 128 128 128 128 128 128 128 128 128 128 128 ...\n");
    // A header that changes (another rate) is named as the header.
    EXPECT_EQ(Difference("rec/audio-2.wav", Wav(samples, 11025), Wav(samples, 22050)),
              "rec/audio-2.wav: the WAV header is the first to differ; this run has:\n");
}

} // namespace
