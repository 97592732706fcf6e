// The shared chunk-size reconciliation, on the worked examples and at the edges of its range.
#include "movie/chunk_size.h"

#include <gtest/gtest.h>

namespace {

using movie::ChunkSizeFault;
using movie::ReconcileChunkSize;

TEST(ChunkSize, WorkedExamples) {
    struct Case {
        uint16_t rate;
        double fps;
        bool adjusted;
        uint16_t chunk, written_rate;
    } cases[] = {
        {22050, 30, false, 735, 22050},
        {22050, 25, false, 882, 22050},
        {22050, 23.976, true, 920, 22058},
        {44100, 29.97, true, 1471, 44086},
        {22050, 20, true, 1102, 22040}, // 1102.5: ties go to the even neighbour
        {100, 300, true, 0, 0},         // below one half: nothing left
    };
    for (const Case& c : cases) {
        const movie::ChunkSizeResult result = ReconcileChunkSize(c.rate, c.fps);
        EXPECT_EQ(result.fault, ChunkSizeFault::None) << c.rate << " / " << c.fps;
        EXPECT_EQ(result.adjusted, c.adjusted) << c.rate << " / " << c.fps;
        EXPECT_EQ(result.chunk_size, c.chunk) << c.rate << " / " << c.fps;
        EXPECT_EQ(result.sample_rate, c.written_rate) << c.rate << " / " << c.fps;
    }
}

TEST(ChunkSize, WrappedAndImpossibleValuesAreTold) {
    EXPECT_EQ(ReconcileChunkSize(22050, 0).fault, ChunkSizeFault::ZeroFrameRate);
    EXPECT_EQ(ReconcileChunkSize(22050, 1e-320).fault, ChunkSizeFault::QuotientOverflow);
    EXPECT_EQ(ReconcileChunkSize(22050, 1e-6).fault, ChunkSizeFault::ChunkOutOfRange);
    // 65535 / 0.5 is whole: the 32-bit value keeps what the 16-bit field lost.
    const movie::ChunkSizeResult wrapped = ReconcileChunkSize(65535, 0.5);
    EXPECT_EQ(wrapped.wide_chunk_size, 131070);
    EXPECT_EQ(wrapped.chunk_size, static_cast<uint16_t>(131070));
}

} // namespace
