// The terminal display's picture view and its choice of view: where the picture stands, what
// its block characters show, and the glyphs drawn without a ROM image.
#include "pc/host/shape_font.h"
#include "pc/host/term_display.h"
#include "pc/host/term_picture.h"
#include "pc/host/term_renderer.h"

#include "fake_terminal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {
namespace {

TEST(FitPicture, CentredAtFourToThree) {
    struct Case {
        int columns;
        int rows;
        CellShape cell;
        PictureArea area;
    };
    const Case cases[] = {
        {80, 24, {1, 2}, {8, 0, 64, 24}},    {80, 25, {1, 2}, {6, 0, 67, 25}},
        {160, 50, {1, 2}, {13, 0, 133, 50}}, {200, 40, {1, 2}, {46, 0, 107, 40}},
        {40, 100, {1, 2}, {0, 42, 40, 15}},  {80, 24, {8, 8}, {24, 0, 32, 24}},
        {80, 24, {9, 18}, {8, 0, 64, 24}},   {1, 1, {1, 2}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        PictureArea area = FitPicture(c.columns, c.rows, c.cell);
        EXPECT_EQ(area.column, c.area.column) << c.columns << "x" << c.rows;
        EXPECT_EQ(area.row, c.area.row) << c.columns << "x" << c.rows;
        EXPECT_EQ(area.columns, c.area.columns) << c.columns << "x" << c.rows;
        EXPECT_EQ(area.rows, c.area.rows) << c.columns << "x" << c.rows;
    }
}

TEST(ChooseView, TextWhereTheGridFitsPictureWhereNotOrMuchLarger) {
    struct Case {
        TermView wanted;
        int screen_columns;
        int columns;
        int rows;
        TermView view;
    };
    const Case cases[] = {
        {TermView::Auto, 40, 80, 25, TermView::Text},
        {TermView::Auto, 40, 80, 24, TermView::Picture},
        {TermView::Auto, 40, 79, 25, TermView::Picture},
        {TermView::Auto, 40, 159, 49, TermView::Text},
        {TermView::Auto, 40, 160, 49, TermView::Text},
        {TermView::Auto, 40, 160, 50, TermView::Picture},
        {TermView::Auto, 80, 80, 25, TermView::Text},
        {TermView::Auto, 80, 120, 24, TermView::Picture},
        {TermView::Auto, 80, 200, 60, TermView::Picture},
        {TermView::Text, 40, 80, 24, TermView::Text},
        {TermView::Picture, 40, 80, 25, TermView::Picture},
    };
    for (const Case& c : cases) {
        Screen screen(c.screen_columns, 25);
        EXPECT_EQ(ChooseView(c.wanted, *screen, c.columns, c.rows), c.view)
            << c.screen_columns << " on " << c.columns << "x" << c.rows;
    }
}

// The colour of every pixel a cell's block character draws, row by row from the top left.
std::vector<std::string> SubPixels(BlockSet blocks, const FakeTerminal::Cell& cell) {
    const std::string& glyph = cell.glyph;
    char32_t code = 0;
    for (unsigned char byte : glyph)
        code = (byte & 0xC0) == 0x80 ? code << 6 | (byte & 0x3F)
               : byte >= 0xF0        ? byte & 0x07
               : byte >= 0xE0        ? byte & 0x0F
               : byte >= 0xC0        ? byte & 0x1F
                                     : byte;
    unsigned pattern = 0;
    int count = 0;
    // Unicode's block elements, by the cell parts they ink.
    const char32_t quadrants[16] = {
        U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
        U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588'};
    switch (blocks) {
    case BlockSet::Half:
        count = 2;
        pattern = code == U'\u2580' ? 1 : code == U'\u2584' ? 2 : code == U'\u2588' ? 3 : 0;
        break;
    case BlockSet::Quadrant:
        count = 4;
        for (unsigned p = 0; p < 16; ++p)
            if (quadrants[p] == code)
                pattern = p;
        break;
    case BlockSet::Sextant: {
        count = 6;
        // U+1FB00 on: every pattern in binary order but 0, 21 (left half), 42 (right half), 63.
        if (code == U'\u258C')
            pattern = 21;
        else if (code == U'\u2590')
            pattern = 42;
        else if (code == U'\u2588')
            pattern = 63;
        else if (code >= 0x1FB00 && code <= 0x1FB3B) {
            unsigned index = code - 0x1FB00;
            pattern = index + 1;
            if (pattern >= 21)
                ++pattern;
            if (pattern >= 42)
                ++pattern;
        }
        break;
    }
    }
    std::vector<std::string> colors;
    for (int i = 0; i < count; ++i) {
        // Colours as SGR parameters; a foreground reads as the matching background's.
        std::string foreground = cell.foreground.empty() ? "" : "48" + cell.foreground.substr(2);
        colors.push_back((pattern >> i & 1) != 0 ? foreground : cell.background);
    }
    return colors;
}

// Red (true) or blue (false), whichever an SGR background colour is nearer.
bool NearerRed(const std::string& sgr) {
    int r = 0;
    int g = 0;
    int b = 0;
    EXPECT_EQ(std::sscanf(sgr.c_str(), "48;2;%d;%d;%d", &r, &g, &b), 3) << sgr;
    return r > b;
}

TEST(TermPicture, BlockCharactersDrawTheScreenInItsColours) {
    // Text cells red or blue at random: cells of every pattern, for every block set.
    Screen screen(40, 25);
    std::vector<bool> red(1000);
    uint32_t seed = 12345;
    for (int cell = 0; cell < 1000; ++cell) {
        seed = seed * 1103515245 + 12345;
        red[cell] = (seed >> 16 & 1) != 0;
        screen.Put(cell / 40, cell % 40, red[cell] ? 0xDB : ' ', 0x14);
    }
    for (BlockSet blocks : {BlockSet::Half, BlockSet::Quadrant, BlockSet::Sextant}) {
        SCOPED_TRACE(static_cast<int>(blocks));
        TermRenderer renderer(ColorMode::TrueColor, TermView::Picture, nullptr, blocks);
        FakeTerminal terminal = Show(renderer, screen, 80, 24);
        PictureArea area = FitPicture(80, 24, CellShape{});
        const int across = blocks == BlockSet::Half ? 1 : 2;
        const int down = blocks == BlockSet::Sextant ? 3 : 2;
        // A pixel's size in text cells.
        const double width = 40.0 / (area.columns * across);
        const double height = 25.0 / (area.rows * down);
        int checked = 0;
        for (int row = 0; row < 24; ++row) {
            for (int column = 0; column < 80; ++column) {
                const FakeTerminal::Cell& cell = terminal.at(row, column);
                if (column < area.column || column >= area.column + area.columns) {
                    EXPECT_EQ(cell, FakeTerminal::Cell{}) << row << "," << column;
                    continue;
                }
                std::vector<std::string> pixels = SubPixels(blocks, cell);
                ASSERT_EQ(pixels.size(), static_cast<size_t>(across * down)) << cell.glyph;
                for (int i = 0; i < across * down; ++i) {
                    double x0 = ((column - area.column) * across + i % across) * width;
                    double y0 = ((row - area.row) * down + i / across) * height;
                    int text_column = static_cast<int>(x0);
                    int text_row = static_cast<int>(y0);
                    // Only pixels wholly inside one text cell have one colour to show.
                    if (static_cast<int>(x0 + width - 1e-9) != text_column ||
                        static_cast<int>(y0 + height - 1e-9) != text_row)
                        continue;
                    ++checked;
                    EXPECT_EQ(NearerRed(pixels[i]), red[text_row * 40 + text_column])
                        << row << "," << column << " pixel " << i;
                }
            }
        }
        EXPECT_GT(checked, area.columns * area.rows / 4);
    }
}

TEST(TermPicture, UnchangedScreensSendNothingAndChangesOnlyTheirCells) {
    Screen screen(40, 25);
    TermRenderer renderer(ColorMode::TrueColor, TermView::Picture);
    FakeTerminal terminal = Show(renderer, screen, 160, 50);
    EXPECT_EQ(renderer.Render(*screen, 160, 50, true), "");

    screen.Put(10, 10, 0xDB, 0x0E);
    std::string update = renderer.Render(*screen, 160, 50, true);
    EXPECT_EQ(update.find("\x1b[2J"), std::string::npos);
    // One text cell covers a little over 3x2 terminal cells: a handful change, not the screen.
    EXPECT_LT(update.size(), 800u) << update.size();
    terminal.Apply(update);
    TermRenderer fresh(ColorMode::TrueColor, TermView::Picture);
    EXPECT_TRUE(terminal == Show(fresh, screen, 160, 50));
}

TEST(ShapeFont, BlocksAsTheRomDrawsThemAndLinesThatMeet) {
    RomFont font = ShapeFont();
    for (const FontTable* table : {&font.cga, &font.mono}) {
        int height = table->height();
        for (int row = 0; row < height; ++row) {
            bool upper = row < height / 2;
            EXPECT_EQ(table->Row(0xDB, row), 0xFF);
            EXPECT_EQ(table->Row(0xDC, row), upper ? 0x00 : 0xFF);
            EXPECT_EQ(table->Row(0xDF, row), upper ? 0xFF : 0x00);
            EXPECT_EQ(table->Row(0xDD, row), 0xF0);
            EXPECT_EQ(table->Row(0xDE, row), 0x0F);
            EXPECT_EQ(table->Row(' ', row), 0x00);
            // Vertical lines run the whole height, so cells above and below join.
            EXPECT_NE(table->Row(0xB3, row) & table->Row(0xC5, row), 0) << row;
        }
        // Horizontal lines reach both edges, so neighbouring cells join.
        bool joined = false;
        for (int row = 0; row < height; ++row)
            joined = joined || table->Row(0xC4, row) == 0xFF;
        EXPECT_TRUE(joined);
        // A letter is drawn as something, and differs from a blank and from a full block.
        int ink = 0;
        for (int row = 0; row < height; ++row)
            ink += __builtin_popcount(table->Row('A', row));
        EXPECT_GT(ink, 0);
        EXPECT_LT(ink, 8 * height / 2);
    }
}

} // namespace
} // namespace pc
