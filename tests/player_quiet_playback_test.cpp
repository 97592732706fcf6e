// kesplay in quiet mode, as a user sees it: the frames on the screen and when they come, the
// timer the player programs and puts back, the buffering policy's pauses, the ring's size, and
// the statistics at the end.
#include "player_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace player_testing;
using testing_support::TempDirectory;

constexpr char kPauses[] = "# of pauses during playback: ";
constexpr char kStillActive[] = "# of buffer segments still active: ";
constexpr char kDiskShare[] = "% of total playback time was spent reading from disk";

// A frame record lands shortly after its timer edge: the interrupt is taken at the end of the
// machine call under way, and the record is made once the 2000-byte copy is done.
constexpr int64_t kLatestFrameAfterEdgeNs = 2000000;

void ExpectFramesInOrder(const std::vector<ShownFrameAt>& frames, int count) {
    ASSERT_EQ(frames.size(), static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        ASSERT_EQ(frames[k].frame, k) << "record " << k;
}

// The time of the last count byte of each "out 43 34" triple, with the count it loaded.
struct TimerLoad {
    int64_t ns;
    uint16_t count;
};

std::vector<TimerLoad> TimerLoads(const std::vector<TraceLine>& trace) {
    std::vector<TimerLoad> loads;
    for (size_t i = 0; i + 2 < trace.size(); ++i) {
        if (trace[i].event != "out 43 34")
            continue;
        const std::string low = trace[i + 1].event;
        const std::string high = trace[i + 2].event;
        EXPECT_EQ(low.rfind("out 40 ", 0), 0u) << low;
        EXPECT_EQ(high.rfind("out 40 ", 0), 0u) << high;
        uint16_t count = static_cast<uint16_t>(std::stoi(low.substr(7), nullptr, 16) |
                                               std::stoi(high.substr(7), nullptr, 16) << 8);
        loads.push_back({trace[i + 2].ns, count});
    }
    return loads;
}

TEST(QuietPlayback, HundredChunksShowNinetySixFramesOnePerTimerPeriod) {
    TempDirectory dir;
    PlayerRun run = PlayMovie(dir, MovieBytes(100), {"/q"});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;

    std::vector<ShownFrameAt> frames = ShownFrames(run.records);
    // Eight chunks a segment: the last four chunks are a partial segment, never played.
    ASSERT_NO_FATAL_FAILURE(ExpectFramesInOrder(frames, 96));

    std::vector<TimerLoad> loads = TimerLoads(run.trace);
    ASSERT_EQ(loads.size(), 2u);
    ASSERT_EQ(loads[0].count, 1193182 / 30);
    const int64_t start_clock = NextPitClock(loads[0].ns);
    auto edge = [&](int64_t n) { return PitClockNs(start_clock + n * loads[0].count); };
    const int64_t first = (frames[0].ns - edge(0)) / (edge(1) - edge(0));
    for (int k = 0; k < 96; ++k) {
        ASSERT_GE(frames[k].ns, edge(first + k)) << "frame " << k;
        ASSERT_LT(frames[k].ns, edge(first + k) + kLatestFrameAfterEdgeNs) << "frame " << k;
    }
    EXPECT_EQ(NumberAfter(run.result.out, kPauses), 0);
    EXPECT_EQ(NumberAfter(run.result.out, kStillActive), 0);
}

// The count for the frame rate goes in as low byte then high byte in mode 2, and the BIOS's
// 65536 comes back at the end; frames follow each other one timer period apart.
TEST(QuietPlayback, TimerRunsAtFrameRateAndReturnsToBiosRate) {
    struct Case {
        uint16_t chunk_size; // at 22050 Hz
        const char* rate_line;
        uint16_t count;
        const char* low;
        const char* high;
    };
    const Case cases[] = {
        {735, "Video appears to be 30.00fps", 39772, "out 40 5C", "out 40 9B"},
        // 12 frames a second is raised to 20 in quiet mode.
        {1838, "Video appears to be 12.00fps", 59659, "out 40 B", "out 40 E9"},
        {367, "Video appears to be 60.08fps", 19886, "out 40 AE", "out 40 4D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate_line);
        TempDirectory dir;
        PlayerRun run = PlayMovie(dir, MovieBytes(24, 22050, c.chunk_size), {"/q"});
        ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
        EXPECT_NE(run.result.out.find(c.rate_line), std::string::npos);

        std::vector<std::string> timer_writes;
        for (const TraceLine& line : run.trace)
            if (line.event.rfind("out 43 ", 0) == 0 || line.event.rfind("out 40 ", 0) == 0)
                timer_writes.push_back(line.event);
        // The BIOS's own set-up at power-on comes before the player's.
        std::vector<std::string> expected = {"out 43 34", c.low,      c.high,
                                             "out 43 34", "out 40 0", "out 40 0"};
        ASSERT_GE(timer_writes.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(timer_writes.end() - 6, timer_writes.end()), expected);

        std::vector<ShownFrameAt> frames = ShownFrames(run.records);
        ASSERT_NO_FATAL_FAILURE(ExpectFramesInOrder(frames, 24));
        const int64_t period = PitClockNs(c.count);
        for (size_t k = 1; k < frames.size(); ++k)
            EXPECT_NEAR(frames[k].ns - frames[k - 1].ns, period, 100000) << "frame " << k;
    }
}

TEST(QuietPlayback, HeaderOnlyFileShowsNoFrameAndEndsWithStatistics) {
    TempDirectory dir;
    PlayerRun run = PlayMovie(dir, MovieHeaderBytes(22050, 735), {"/q"});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_TRUE(ShownFrames(run.records).empty());
    EXPECT_NE(run.result.out.find("Performing initial buffering...\r\n"), std::string::npos);
    EXPECT_NE(run.result.out.find("\r\n\nPlayback statistics:\r\n"), std::string::npos);
    EXPECT_EQ(NumberAfter(run.result.out, kPauses), 0);
    EXPECT_EQ(NumberAfter(run.result.out, kStillActive), 0);
    EXPECT_NE(LineStartingWith(run.result.out, "CPU was "), "");
}

TEST(QuietPlayback, KeyWhileRingFirstFillsEndsWithoutAFrame) {
    TempDirectory dir;
    // At 20000 bytes a second each 21880-byte segment takes over a second to read.
    PlayerRun run = PlayMovie(dir, MovieBytes(100), {"/q"},
                              {{"KESPC_DISK", "20k"}, {"KESPC_KEYS", "n Enter @1.5 Space"}});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_TRUE(ShownFrames(run.records).empty());
    EXPECT_EQ(NumberAfter(run.result.out, kPauses), 0);
    // Reading stopped while refilling, so what was read is still held, unplayed.
    EXPECT_GE(NumberAfter(run.result.out, kStillActive), 1);
}

TEST(QuietPlayback, KeyDuringPlaybackLetsBufferedSegmentsPlayOut) {
    TempDirectory dir;
    // A small memory keeps the ring well below the movie's 200 one-chunk segments.
    PlayerRun run = PlayMovie(dir, MovieBytes(200), {"/q", "/x1"},
                              {{"KESPC_MEMORY", "128"}, {"KESPC_KEYS", "n Enter @3 Space"}});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    long last_index = NumberAfter(run.result.out, "Ring buffer established with ");
    ASSERT_GE(last_index, 3);

    std::vector<ShownFrameAt> frames = ShownFrames(run.records);
    ASSERT_FALSE(frames.empty());
    ASSERT_LT(frames.size(), 200u);
    ASSERT_NO_FATAL_FAILURE(ExpectFramesInOrder(frames, static_cast<int>(frames.size())));
    long after_key = std::count_if(frames.begin(), frames.end(),
                                   [](const ShownFrameAt& f) { return f.ns > 3000000000; });
    // The reader kept the ring full, so a whole ring less the playing segment was left to play.
    EXPECT_GE(after_key, last_index - 1);
    EXPECT_EQ(NumberAfter(run.result.out, kPauses), 0);
    EXPECT_EQ(NumberAfter(run.result.out, kStillActive), 0);
}

// The gaps between successive frame records, with whether another record lies between them.
struct Gap {
    int64_t ns;
    bool screen_changed_between;
};

std::vector<Gap> FrameGaps(const std::vector<pc::ScreenRecord>& records) {
    std::vector<Gap> gaps;
    int64_t last_ns = -1;
    bool other_since = false;
    for (const pc::ScreenRecord& record : records) {
        if (!ShownFrame(record)) {
            other_since = last_ns >= 0;
            continue;
        }
        if (last_ns >= 0)
            gaps.push_back({record.time.nanoseconds() - last_ns, other_since});
        last_ns = record.time.nanoseconds();
        other_since = false;
    }
    return gaps;
}

// One-chunk segments need 82050 bytes a second at 30 frames a second. At 50000 the reader
// falls behind, but by less than the three segments the refill rule keeps in hand, so every
// pause comes before the ring runs dry. (A disk under a third of the needed rate can empty the
// ring during one read, and the presenter then shows whatever the tail segment still holds.)
TEST(QuietPlayback, SlowDiskPausesAndFreezesThePictureFastDiskDoesNot) {
    const std::string movie = MovieBytes(200);
    const int64_t period = PitClockNs(1193182 / 30);
    {
        SCOPED_TRACE("no disk cost");
        TempDirectory dir;
        PlayerRun run = PlayMovie(dir, movie, {"/q", "/x1"}, {{"KESPC_MEMORY", "128"}});
        ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
        ASSERT_NO_FATAL_FAILURE(ExpectFramesInOrder(ShownFrames(run.records), 200));
        for (const Gap& gap : FrameGaps(run.records))
            ASSERT_LT(gap.ns, period + 100000);
        EXPECT_EQ(NumberAfter(run.result.out, kPauses), 0);
        EXPECT_EQ(LineStartingWith(run.result.out, "0" + std::string(kDiskShare)),
                  "0" + std::string(kDiskShare));
    }
    {
        SCOPED_TRACE("50000 bytes a second");
        TempDirectory dir;
        PlayerRun run =
            PlayMovie(dir, movie, {"/q", "/x1"}, {{"KESPC_MEMORY", "128"}, {"KESPC_DISK", "50k"}});
        ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
        // Every chunk still shows, once and in order: a pause resumes where it stopped.
        ASSERT_NO_FATAL_FAILURE(ExpectFramesInOrder(ShownFrames(run.records), 200));
        std::vector<Gap> gaps = FrameGaps(run.records);
        long frozen = std::count_if(gaps.begin(), gaps.end(), [](const Gap& gap) {
            return gap.ns > 1000000000 && !gap.screen_changed_between;
        });
        long long_gaps = std::count_if(gaps.begin(), gaps.end(),
                                       [&](const Gap& gap) { return gap.ns > period + 100000; });
        // Each pause refills the whole ring at 55 ms a chunk: the picture holds for over a
        // second, and those holds are the only breaks in the timer's rhythm.
        long pauses = NumberAfter(run.result.out, kPauses);
        EXPECT_GE(pauses, 1);
        EXPECT_EQ(frozen, pauses);
        EXPECT_EQ(long_gaps, pauses);
        size_t share_at = run.result.out.find(kDiskShare);
        ASSERT_NE(share_at, std::string::npos);
        size_t line_start = run.result.out.rfind('\n', share_at) + 1;
        EXPECT_GT(std::stol(run.result.out.substr(line_start, share_at - line_start)), 50);
    }
}

// "Ring buffer established with Nx21880-byte segments using U KiB (M KiB free)"
struct RingLine {
    long last_index = -1;
    long segment_size = -1;
    long used_kib = -1;
    long free_kib = -1;
};

RingLine ParseRingLine(const std::string& out) {
    RingLine ring;
    std::string line = LineStartingWith(out, "Ring buffer established with ");
    if (line.empty())
        return ring;
    std::sscanf(line.c_str(),
                "Ring buffer established with %ldx%ld-byte segments using %ld KiB (%ld KiB free)",
                &ring.last_index, &ring.segment_size, &ring.used_kib, &ring.free_kib);
    return ring;
}

TEST(QuietPlayback, RingTakesWhatMemoryGivesLessTheReserve) {
    const std::string movie = MovieBytes(100);
    RingLine large, small;
    for (auto [memory, ring] :
         {std::pair<const char*, RingLine*>{"640", &large}, {"128", &small}}) {
        SCOPED_TRACE(memory);
        TempDirectory dir;
        PlayerRun run = PlayMovie(dir, movie, {"/q"}, {{"KESPC_MEMORY", memory}});
        ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
        *ring = ParseRingLine(run.result.out);
        EXPECT_EQ(ring->segment_size, 8 * 2735);
        // Every segment is 21880 bytes; the KiB figure counts them all (the first number is one
        // less than the segments allocated), with DOS's paragraph rounding on top.
        EXPECT_GE(ring->used_kib * 1024, (ring->last_index + 1) * 21880 - 1023);
        EXPECT_LE(ring->used_kib * 1024, (ring->last_index + 1) * 21904);
        // It stopped because no block was left larger than a segment plus 4096 bytes.
        EXPECT_LE(ring->free_kib * 1024, 21880 + 4096);
        ASSERT_NO_FATAL_FAILURE(ExpectFramesInOrder(ShownFrames(run.records), 96));
    }
    // 512 KiB less memory is 23 to 24 fewer segments.
    EXPECT_GE(large.last_index - small.last_index, 512 * 1024 / 21904);
    EXPECT_LE(large.last_index - small.last_index, 512 * 1024 / 21880 + 1);
}

TEST(QuietPlayback, TwoSegmentRingPausesOnEveryRefill) {
    TempDirectory dir;
    PlayerRun run = PlayMovie(dir, MovieBytes(100), {"/q"}, {{"KESPC_MEMORY", "96"}});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_EQ(ParseRingLine(run.result.out).last_index, 1);
    ASSERT_NO_FATAL_FAILURE(ExpectFramesInOrder(ShownFrames(run.records), 96));
    // Each of the 11 reads after the first leaves fewer than three segments held.
    EXPECT_EQ(NumberAfter(run.result.out, kPauses), 11);
}

TEST(QuietPlayback, HeapWithoutTwoSegmentsRefusesToPlay) {
    TempDirectory dir;
    PlayerRun run = PlayMovie(dir, MovieBytes(100), {"/q"}, {{"KESPC_MEMORY", "64"}});
    EXPECT_EQ(run.result.exit_code, 8);
    EXPECT_EQ(LineStartingWith(run.result.out, "Fatal #"),
              "Fatal #8: Not enough memory for two buffer segments; cannot play.");
    EXPECT_EQ(run.result.out.find("Ring buffer established"), std::string::npos);
    EXPECT_EQ(run.result.out.find("Calibrating"), std::string::npos);
}

} // namespace
