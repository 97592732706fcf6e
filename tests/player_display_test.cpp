// kesplay's display setup as a user sees it: the two questions, the calibration screen, the
// blink setting, and the monochrome path with its block fill and its way out.
#include "player_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace player_testing;
using testing_support::TempDirectory;

const char kMonoQuestion[] = "This demonstration was developed for CGA color 40x25 mode.\r\n"
                             "Monochrome emulation looks truly horrible and is slow.\r\n"
                             "Are you sure you want to try running this for Monochrome? (Y/N) ";
const char kColourQuestion[] =
    "Are you running this program on a *real* hardware CGA card? (Y/N)\r\n"
    "(If running on an emulator, try answering \"N\") \r\n";

// Bars of the eight dark colours over rows 0-11 in bright white, of the eight bright ones over
// rows 12-23 in light grey; four label rows in the character bytes only; row 24 as the mode set
// left it (attribute 07h).
std::vector<uint8_t> ExpectedCalibrationScreen() {
    std::vector<uint8_t> cells(2000);
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 40; ++column) {
            int bar = column / 5;
            uint8_t attribute = row < 12   ? 0x0F | bar << 4
                                : row < 24 ? 0x07 | (bar + 8) << 4
                                           : 0x07;
            cells[(row * 40 + column) * 2] = ' ';
            cells[(row * 40 + column) * 2 + 1] = attribute;
        }
    const std::pair<int, std::string> labels[] = {
        {6, " blk  blu green cyn  red magntbrown gry "},
        {17, "dark lightlightlightlightlight"},
        {18, " gry  blu green cyn  red magnt yel white"},
        {24, "Calibrate monitor, then hit Enter:"},
    };
    for (const auto& [row, text] : labels)
        for (int column = 0; column < 40; ++column)
            cells[(row * 40 + column) * 2] =
                column < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[column]) : 0;
    return cells;
}

// The index of the first 40x25 record showing exactly the calibration screen, or -1.
int CalibrationRecord(const std::vector<pc::ScreenRecord>& records) {
    const std::vector<uint8_t> expected = ExpectedCalibrationScreen();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].video_mode == 1 && records[i].columns == 40 && records[i].cells == expected)
            return static_cast<int>(i);
    return -1;
}

// The last value written to the CGA mode register before the first "int 8" at the frame
// clock's rate, that is while the calibration screen and the frames are shown.
std::string LastModeControlBeforePlayback(const std::vector<TraceLine>& trace) {
    std::string last;
    for (const TraceLine& line : trace) {
        if (line.event == "out 43 34")
            break;
        if (line.event.rfind("out 3D8 ", 0) == 0)
            last = line.event.substr(8);
    }
    return last;
}

TEST(DisplaySetup, ColourPathShowsCalibrationBarsWithBlinkingOff) {
    struct Case {
        const char* video;
        const char* answer;
    };
    // 'y' and 'Y' take the real-CGA path, anything else the emulator path; on a CGA, which has
    // none of the EGA/VGA calls of that path, the mode register still turns blinking off.
    for (Case c : {Case{"cga", "y"}, Case{"cga", "Y"}, Case{"cga", "n"}, Case{"cga", "Enter"},
                   Case{"vga", "n"}, Case{"ega", "n"}}) {
        SCOPED_TRACE(std::string(c.video) + " " + c.answer);
        TempDirectory dir;
        PlayerRun run =
            PlayMovie(dir, MovieBytes(8), {"/q"},
                      {{"KESPC_VIDEO", c.video}, {"KESPC_KEYS", std::string(c.answer) + " Enter"}});
        ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
        EXPECT_NE(run.result.out.find(kColourQuestion), std::string::npos);
        EXPECT_GE(CalibrationRecord(run.records), 0);
        std::vector<ShownFrameAt> frames = ShownFrames(run.records);
        ASSERT_EQ(frames.size(), 8u);
        if (std::string(c.video) == "cga") {
            EXPECT_EQ(LastModeControlBeforePlayback(run.trace), "8");
        }
    }
}

TEST(DisplaySetup, CalibrationWaitNeedsAKeyTypedAfterTheScreenAppears) {
    TempDirectory dir;
    // "n" answers the question typed ahead; "x" comes before the screen and is discarded, so the
    // screen stays until the Enter at 3 s.
    PlayerRun run = PlayMovie(dir, MovieBytes(8), {"/q"}, {{"KESPC_KEYS", "@0 n x @3 Enter"}});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    int shown = CalibrationRecord(run.records);
    ASSERT_GE(shown, 0);
    ASSERT_LT(shown + 1, static_cast<int>(run.records.size()));
    EXPECT_LT(run.records[shown].time.nanoseconds(), 1000000000);
    EXPECT_GE(run.records[shown + 1].time.nanoseconds(), 3000000000);
}

// The monochrome screen while frame k shows: reverse-video blocks, with the frame's characters
// in columns 20 to 59 and the blocks' attribute kept.
std::vector<uint8_t> ExpectedMonoScreen(int k) {
    std::vector<uint8_t> cells(4000);
    for (int cell = 0; cell < 2000; ++cell) {
        cells[2 * cell] = 0xDB;
        cells[2 * cell + 1] = 0x70;
    }
    if (k < 0)
        return cells;
    std::string frame = FrameBytes(k);
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 40; ++column)
            cells[(row * 80 + 20 + column) * 2] =
                static_cast<uint8_t>(frame[(row * 40 + column) * 2]);
    return cells;
}

TEST(DisplaySetup, MonochromeScreenGetsBlocksAndFrameCharactersInTheMiddle) {
    TempDirectory dir;
    // One chunk a segment, so all three frames play.
    PlayerRun run =
        PlayMovie(dir, MovieBytes(3), {"/q", "/x1"}, {{"KESPC_VIDEO", "mda"}, {"KESPC_KEYS", "y"}});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_NE(run.result.out.find(kMonoQuestion), std::string::npos);
    EXPECT_EQ(run.result.out.find("Performing initial buffering"), std::string::npos);
    EXPECT_EQ(run.result.out.find("real* hardware CGA"), std::string::npos);

    const std::vector<uint8_t> fill = ExpectedMonoScreen(-1);
    auto filled = std::find_if(run.records.begin(), run.records.end(),
                               [&](const pc::ScreenRecord& r) { return r.cells == fill; });
    ASSERT_NE(filled, run.records.end());
    EXPECT_EQ(filled->video_mode, 7);
    EXPECT_EQ(filled->columns, 80);

    int next_frame = 0;
    for (auto record = filled; record != run.records.end() && next_frame < 3; ++record) {
        ASSERT_EQ(record->cells.size(), 4000u);
        // Only characters of columns 20 to 59 ever change; every attribute stays 70h.
        for (int cell = 0; cell < 2000; ++cell) {
            int column = cell % 80;
            ASSERT_EQ(record->cells[2 * cell + 1], 0x70) << "cell " << cell;
            if (column < 20 || column >= 60) {
                ASSERT_EQ(record->cells[2 * cell], 0xDB) << "cell " << cell;
            }
        }
        if (record->cells == ExpectedMonoScreen(next_frame))
            ++next_frame;
    }
    EXPECT_EQ(next_frame, 3);
}

TEST(DisplaySetup, MonochromeQuestionDeclinedEndsWithWiseChoice) {
    struct Case {
        const char* video;
        std::vector<std::string> switches;
        const char* key;
    };
    for (const Case& c : {Case{"mda", {"/q"}, "n"}, Case{"mda", {"/q"}, "Enter"},
                          Case{"cga", {"/q", "/m"}, "x"}, Case{"vga", {"/m"}, "N"}}) {
        SCOPED_TRACE(std::string(c.video) + " " + c.key);
        TempDirectory dir;
        PlayerRun run = PlayMovie(dir, MovieBytes(8), c.switches,
                                  {{"KESPC_VIDEO", c.video}, {"KESPC_KEYS", c.key}});
        EXPECT_EQ(run.result.exit_code, 1);
        const std::string ending = std::string(kMonoQuestion) + "Wise choice!\r\n";
        ASSERT_GE(run.result.out.size(), ending.size());
        EXPECT_EQ(run.result.out.substr(run.result.out.size() - ending.size()), ending);
        // The timer was never touched.
        EXPECT_EQ(std::count_if(run.trace.begin(), run.trace.end(),
                                [](const TraceLine& l) { return l.event == "out 43 34"; }),
                  0);
    }
}

TEST(DisplaySetup, ForcedMonochromeOnColourAdapterTakesTheMonochromePath) {
    TempDirectory dir;
    PlayerRun run = PlayMovie(dir, MovieBytes(8), {"/q", "/m"}, {{"KESPC_KEYS", "Y"}});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_NE(run.result.out.find(kMonoQuestion), std::string::npos);
    EXPECT_EQ(run.result.out.find("Performing initial buffering"), std::string::npos);
    // The frames go to B000h:0000h, which a CGA does not have: its screen never shows one.
    EXPECT_TRUE(ShownFrames(run.records).empty());
    EXPECT_NE(run.result.out.find("# of buffer segments still active: 0\r\n"), std::string::npos);
}

} // namespace
