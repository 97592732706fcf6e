// A picture drawn again after some cells changed is the one drawn from scratch: the terminal
// picture works out only what the changed cells reach, and must not show anything else.
#include "fake_terminal.h"

#include "pc/capture/rom_font.h"
#include "pc/host/shape_font.h"
#include "pc/host/term_canvas.h"
#include "pc/host/term_picture.h"
#include "pc/host/term_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    pc::BlockSet blocks;
    int columns; // the terminal's
    int rows;
    uint8_t screen_columns;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Every cell of the terminal as `picture` draws `screen`, on a canvas that has drawn nothing.
std::string Drawn(pc::TermPicture& picture, const pc::TextScreen& screen, bool blink_on,
                  const Case& c) {
    pc::TermCanvas canvas(pc::ColorMode::TrueColor);
    canvas.Begin(c.columns, c.rows);
    picture.Draw(screen, blink_on, pc::CellShape{}, canvas);
    return canvas.Flush();
}

class TermPictureChanges : public testing::TestWithParam<Case> {};

TEST_P(TermPictureChanges, DrawingOnlyWhatChangedGivesTheWholeDrawing) {
    const Case& c = GetParam();
    const pc::RomFont font = pc::ShapeFont();
    std::mt19937 random(7);
    pc::TextScreen screen;
    screen.video_mode = c.screen_columns == 40 ? 1 : 3;
    screen.columns = c.screen_columns;
    screen.rows = 25;
    screen.cursor_start = 0x20;
    std::vector<uint8_t> cells(static_cast<size_t>(screen.columns) * screen.rows * 2);
    for (uint8_t& byte : cells)
        byte = static_cast<uint8_t>(random());
    pc::TermPicture kept(font, c.blocks);
    // The renderer keeps its canvas from one refresh to the next, and sends only what changed:
    // the terminal it draws on must show what a renderer that draws everything shows.
    pc::TermRenderer renderer(pc::ColorMode::TrueColor, pc::TermView::Picture, &font, c.blocks);
    pc::FakeTerminal terminal(c.columns, c.rows);
    for (int frame = 0; frame < 16; ++frame) {
        // A few single cells, a run along a row, and now and then a cell at an edge.
        for (int k = 0; k < 1 + frame % 4; ++k) {
            size_t cell = random() % (cells.size() / 2);
            cells[2 * cell] = static_cast<uint8_t>(random());
            cells[2 * cell + 1] = static_cast<uint8_t>(random());
        }
        if (frame % 3 == 0) {
            size_t start = random() % (cells.size() / 2 - 10);
            for (size_t cell = start; cell < start + 10; ++cell)
                cells[2 * cell] ^= 0x55;
        }
        if (frame == 5)
            cells[cells.size() - 2] ^= 0xFF;
        // The cursor shows, moves and hides again.
        if (frame % 4 == 1) {
            screen.cursor_start = static_cast<uint8_t>(random() % 8);
            screen.cursor_end = 7;
            screen.cursor_row = static_cast<uint8_t>(random() % screen.rows);
            screen.cursor_column = static_cast<uint8_t>(random() % screen.columns);
        }
        if (frame == 10)
            screen.cursor_start = 0x20;
        screen.cells = cells.data();
        // The blink phase changes now and then, as it does every 16 frames of the adapter: the
        // blinking characters and the cursor change with it.
        const bool blink_on = frame / 3 % 2 == 0;
        pc::TermPicture fresh(font, c.blocks);
        ASSERT_EQ(Drawn(kept, screen, blink_on, c), Drawn(fresh, screen, blink_on, c))
            << "frame " << frame;

        // Now and then the terminal is drawn on by someone else, or its cells change shape.
        if (frame == 7)
            renderer.Invalidate();
        const pc::CellShape shape = frame >= 12 ? pc::CellShape{1, 3} : pc::CellShape{};
        renderer.SetCellShape(shape);
        terminal.Apply(renderer.Render(screen, c.columns, c.rows, blink_on));
        pc::TermRenderer whole(pc::ColorMode::TrueColor, pc::TermView::Picture, &font, c.blocks);
        whole.SetCellShape(shape);
        pc::FakeTerminal expected(c.columns, c.rows);
        expected.Apply(whole.Render(screen, c.columns, c.rows, blink_on));
        ASSERT_TRUE(terminal.problems().empty()) << terminal.problems().front();
        ASSERT_TRUE(terminal == expected) << "frame " << frame;
    }
}

const Case kCases[] = {
    {"quadrants_80x24_40columns", pc::BlockSet::Quadrant, 80, 24, 40},
    {"sextants_160x50_40columns", pc::BlockSet::Sextant, 160, 50, 40},
    {"halves_200x60_80columns", pc::BlockSet::Half, 200, 60, 80},
    {"quadrants_97x31_80columns", pc::BlockSet::Quadrant, 97, 31, 80},
};

INSTANTIATE_TEST_SUITE_P(Sizes, TermPictureChanges, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
