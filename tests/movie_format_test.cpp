/*
 * Checks the byte layout of the 12-byte movie header and the arithmetic that finds chunks in a
 * file. A chunk's stride is its chunk size plus a 2000-byte frame; the aligned flag rounds both
 * the stride and the header's space up to multiples of 512.
 */
#include "movie/movie_format.h"

#include <gtest/gtest.h>

namespace {

TEST(MovieFormat, HeaderBytesAreLittleEndianInTableOrder) {
    movie::MovieHeader header;
    header.SampleRate = 22058; // 562Ah
    header.ChunkSize = 920;    // 0398h
    const movie::HeaderBytes bytes = movie::EncodeHeader(header);
    // Only two fields were set, so the other bytes check the header's defaults.
    const movie::HeaderBytes expected = {'K', 'S', 'Q', 'F', 0x2A, 0x56, 0x98, 0x03, 0, 40, 25, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(MovieFormat, DecodeGivesBackEveryField) {
    const movie::HeaderBytes bytes = {'K', 'x', 'y', 'z', 0xFF, 0xFF, 0x01, 0x80, 9, 80, 50, 0xFF};
    const movie::MovieHeader header = movie::DecodeHeader(bytes);
    EXPECT_EQ(header.SampleRate, 65535);
    EXPECT_EQ(header.ChunkSize, 0x8001);
    EXPECT_EQ(header.Reserved, 9);
    EXPECT_EQ(header.Columns, 80);
    EXPECT_EQ(header.Rows, 50);
    EXPECT_EQ(header.Flags, 0xFF);
    // Encoding keeps even an unusual signature and unknown flag bits unchanged.
    EXPECT_EQ(movie::EncodeHeader(header), bytes);
}

TEST(MovieFormat, OnlyTheFirstSignatureLetterCounts) {
    movie::MovieHeader header = movie::DecodeHeader({'K', 'Q', 'Q', 'Q'});
    EXPECT_TRUE(movie::SignatureAccepted(header));
    header.Signature[0] = 'k';
    EXPECT_FALSE(movie::SignatureAccepted(header));
}

TEST(MovieFormat, StrideAndOffsets) {
    EXPECT_EQ(movie::kFrameSize, 2000);
    EXPECT_EQ(movie::ChunkStrideFor(920, 0), 2920u);
    EXPECT_EQ(movie::ChunkOffset(0, 920, 0), 12u);
    EXPECT_EQ(movie::ChunkOffset(1, 920, 0), 2932u);

    // 2920 rounds up to 6 * 512 = 3072, and chunk 1 starts at 512 + 3072 = 3584.
    EXPECT_EQ(movie::ChunkStrideFor(920, movie::kFlagAligned), 3072u);
    EXPECT_EQ(movie::ChunkOffset(0, 920, movie::kFlagAligned), 512u);
    EXPECT_EQ(movie::ChunkOffset(1, 920, movie::kFlagAligned), 3584u);
    // Only bit 0 of the flags means anything.
    EXPECT_EQ(movie::ChunkStrideFor(920, 0xFE), 2920u);

    // 48 + 2000 is exactly 4 * 512 and needs no padding; one byte more takes another 512.
    EXPECT_EQ(movie::ChunkStrideFor(48, movie::kFlagAligned), 2048u);
    EXPECT_EQ(movie::ChunkStrideFor(49, movie::kFlagAligned), 2560u);
    // Beyond 16 bits the stride is still exact, so a caller can see it does not fit.
    EXPECT_EQ(movie::ChunkStrideFor(65535, 0), 67535u);
}

TEST(MovieFormat, ChunkCountTakesWholeChunksOnly) {
    EXPECT_EQ(movie::ChunkCount(12 + 3 * 2735, 735, 0), 3u);
    // One byte short of the third chunk's end, that chunk no longer counts.
    EXPECT_EQ(movie::ChunkCount(12 + 3 * 2735 - 1, 735, 0), 2u);
    EXPECT_EQ(movie::ChunkCount(12, 735, 0), 0u);
    // A file shorter than its header has no chunks; the subtraction must not wrap to a huge count.
    EXPECT_EQ(movie::ChunkCount(5, 735, 0), 0u);
    EXPECT_EQ(movie::ChunkCount(512 + 2 * 3072, 920, movie::kFlagAligned), 2u);
}

} // namespace
