/*
 * Renders small text screens to strings of terminal escape sequences and checks what a terminal
 * shows after obeying them. A Screen holds character and attribute cells plus cursor and video
 * settings, TermRenderer turns it into output, and FakeTerminal applies that output and exposes
 * the resulting cells and cursor. The renderer remembers what it sent last, so its updates make
 * sense only when applied in order to the same terminal, until a resize or Invalidate forces a
 * full redraw. Several tests also inspect the strings themselves, because needless output can
 * leave the picture correct.
 */
#include "pc/host/term_renderer.h"

#include "fake_terminal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pc {
namespace {

// With 80 terminal columns for 40 screen columns, each cell is two columns wide and screen column
// c starts at terminal column 2 * c: the 'o' in column 4 is looked up at 8, the 'Z' in column 39
// at 78. In attribute 0x1E the low four bits give the foreground (14, yellow) and the next three
// the background (1, blue).
TEST(TermRenderer, FortyColumnScreenInTrueColor) {
    Screen screen(40, 25);
    screen.Write(0, 0, "Hello", 0x1E);
    screen.Put(0, 5, 0x01, 0x4F);
    screen.Put(24, 39, 'Z', 0x0A);
    TermRenderer renderer(ColorMode::TrueColor);
    std::string output = renderer.Render(*screen, 80, 25, true);
    FakeTerminal terminal(80, 25);
    terminal.Apply(output);
    ASSERT_TRUE(terminal.problems().empty()) << terminal.problems().front();

    // Letters take their full-width forms, one glyph over the cell's two columns.
    const FakeTerminal::Cell yellow_on_blue{"\xEF\xBC\xA8", "38;2;255;255;85", "48;2;0;0;170",
                                            false};
    EXPECT_EQ(terminal.at(0, 0), yellow_on_blue);
    EXPECT_EQ(terminal.at(0, 1).glyph, "");
    EXPECT_EQ(terminal.at(0, 1).background, "48;2;0;0;170");
    EXPECT_EQ(terminal.at(0, 8).glyph, "\xEF\xBD\x8F"); // o
    const FakeTerminal::Cell face{"\xE2\x98\xBA", "38;2;255;255;255", "48;2;170;0;0", false};
    EXPECT_EQ(terminal.at(0, 10), face);
    EXPECT_EQ(terminal.at(0, 11).glyph, " ");
    EXPECT_EQ(terminal.at(0, 12).glyph, " ");
    EXPECT_EQ(terminal.at(0, 12).background, "48;2;0;0;0");
    EXPECT_EQ(terminal.at(24, 78).glyph, "\xEF\xBC\xBA"); // Z
    EXPECT_EQ(terminal.at(24, 78).foreground, "38;2;85;255;85");
    EXPECT_FALSE(terminal.cursor_visible());

    // The screen, the size and the blink phase are those of the previous call, so there is nothing
    // to send.
    EXPECT_EQ(renderer.Render(*screen, 80, 25, true), "");
}

// Characters with a full-width form use it. For the others the right half depends on the shape:
// lines and blocks that reach the right edge must go on through it to stay joined, and the rest
// are followed by a space.
TEST(TermRenderer, DoubledCellsContinueLinesAndBlocks) {
    struct Case {
        uint8_t glyph;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {'A', "\xEF\xBC\xA1", ""}, // full-width A over both columns
        {'~', "\xEF\xBD\x9E", ""},
        {0x82, "\xC3\xA9", " "},                // é has no full-width form
        {0xC4, "\xE2\x94\x80", "\xE2\x94\x80"}, // ─ ─
        {0xDA, "\xE2\x94\x8C", "\xE2\x94\x80"}, // ┌ ─
        {0xBF, "\xE2\x94\x90", " "},            // ┐
        {0xC9, "\xE2\x95\x94", "\xE2\x95\x90"}, // ╔ ═
        {0xBA, "\xE2\x95\x91", " "},            // ║
        {0xDB, "\xE2\x96\x88", "\xE2\x96\x88"}, // █ █
        {0xDC, "\xE2\x96\x84", "\xE2\x96\x84"}, // ▄ ▄
        {0xDD, "\xE2\x96\x88", " "},            // ▌ as a full left column
        {0xDE, " ", "\xE2\x96\x88"},            // ▐ as a full right column
        {0xB1, "\xE2\x96\x92", "\xE2\x96\x92"}, // ▒ ▒
    };
    Screen screen(40, 25);
    // The cases sit side by side in one row, so a right half that spills over would spoil the next
    // case's left half.
    for (size_t i = 0; i < std::size(cases); ++i)
        screen.Put(3, static_cast<int>(i), cases[i].glyph, 0x07);
    TermRenderer renderer(ColorMode::TrueColor);
    // Centred: 80 of the 100 columns, 25 of the 30 rows.
    FakeTerminal terminal = Show(renderer, screen, 100, 30);
    // The margins are (100 - 80) / 2 = 10 columns and (30 - 25) / 2 = 2 rows, so screen row 3
    // appears on terminal row 5. Case 3, the horizontal line, takes columns 16 and 17.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(terminal.at(2 + 3, 10 + 2 * static_cast<int>(i)).glyph, cases[i].left) << i;
        EXPECT_EQ(terminal.at(2 + 3, 10 + 2 * static_cast<int>(i) + 1).glyph, cases[i].right) << i;
    }
}

TEST(TermRenderer, SecondRenderSendsOnlyTheChangedCell) {
    Screen screen(40, 25);
    screen.Write(0, 0, "Hello", 0x1E);
    TermRenderer renderer(ColorMode::TrueColor);
    FakeTerminal terminal(80, 25);
    terminal.Apply(renderer.Render(*screen, 80, 25, true));

    // Screen column 3 starts at terminal column 6. Cursor addresses in escape sequences count from
    // 1, so row 2, column 6 becomes 3;7 in the move expected below.
    screen.Put(2, 3, 0xDB, 0x0C);
    std::string update = renderer.Render(*screen, 80, 25, true);
    // A full redraw would also leave the right picture, so the length is limited: 1000 cells
    // cannot fit in 50 bytes.
    EXPECT_LT(update.size(), 50u) << update;
    EXPECT_NE(update.find("\x1b[3;7H"), std::string::npos) << update;
    EXPECT_NE(update.find("\xE2\x96\x88"), std::string::npos);
    EXPECT_EQ(update.find("\x1b[2J"), std::string::npos);
    terminal.Apply(update);
    EXPECT_EQ(terminal.at(2, 6).glyph, "\xE2\x96\x88");
    EXPECT_EQ(terminal.at(2, 6).foreground, "38;2;255;85;85");
    // The update does not need to mention this cell, as the terminal still holds it from the first
    // render.
    EXPECT_EQ(terminal.at(0, 0).glyph, "\xEF\xBC\xA8");
}

// Whatever sequence of screens is shown, the terminal ends up as a fresh full draw would leave it.
TEST(TermRenderer, UpdatesMatchAFullRedraw) {
    struct Layout {
        int screen_columns;
        int term_columns;
        int term_rows;
    };
    // In order: doubled cells that fill the terminal, single-width cells centred across with the
    // lower rows cut off, an exact fit, and a view cropped in both directions.
    for (Layout layout :
         {Layout{40, 80, 25}, Layout{40, 50, 20}, Layout{80, 80, 25}, Layout{80, 33, 7}}) {
        Screen screen(layout.screen_columns, 25);
        // Attribute bit 7 means blinking in the 40-column layouts and a bright background in the
        // 80-column ones, so the random attributes exercise both meanings.
        screen.text.blink_enabled = layout.screen_columns == 40;
        TermRenderer renderer(ColorMode::Basic16);
        FakeTerminal terminal(layout.term_columns, layout.term_rows);
        // The fixed seed makes a failing frame come back on the next run.
        std::mt19937 random(layout.term_columns);
        for (int frame = 0; frame < 40; ++frame) {
            // Every seventh frame, starting with the first, is a heavy rewrite. The others make 0
            // to 4 changes: frame 5 makes none, so its update must cope with an unchanged screen.
            int changes = frame % 7 == 0 ? 400 : frame % 5;
            for (int i = 0; i < changes; ++i) {
                int row = static_cast<int>(random() % 25);
                int column = static_cast<int>(random() % layout.screen_columns);
                // Half of the changes keep the character and change only its colours.
                uint8_t character = screen.cells[2 * (row * layout.screen_columns + column)];
                if (random() % 2 == 0)
                    character = static_cast<uint8_t>(random());
                screen.Put(row, column, character, static_cast<uint8_t>(random()));
            }
            // The phase is off on frames 0, 3, 6 and so on, which mixes blink changes with edits
            // to the same cells.
            bool blink_on = frame % 3 != 0;
            terminal.Apply(
                renderer.Render(*screen, layout.term_columns, layout.term_rows, blink_on));
            // A new renderer has no remembered frame and must draw everything, which makes its
            // result the reference. The long-lived renderer above must stay outside the loop, or
            // no incremental update would be tested.
            TermRenderer fresh(ColorMode::Basic16);
            FakeTerminal expected =
                Show(fresh, screen, layout.term_columns, layout.term_rows, blink_on);
            ASSERT_TRUE(terminal.problems().empty()) << terminal.problems().front();
            ASSERT_TRUE(terminal == expected)
                << "frame " << frame << " at width " << layout.term_columns;
        }
    }
}

TEST(TermRenderer, CropsToSmallTerminals) {
    struct Case {
        int screen_columns;
        int term_columns;
        int term_rows;
        // Terminal columns per screen cell: 2 only when the doubled grid fits across, so 40
        // columns are doubled at 80 but not at 79.
        int cell_width;
        int shown_columns;
        int left; // where a grid that fits across is centred
        int top;
    };
    // Margins round down and apply only where there is room: 79 columns leave (79 - 40) / 2 = 19
    // on the left, 85 leave (85 - 80) / 2 = 2, and 27 rows leave (27 - 25) / 2 = 1 above. A
    // cropped view starts at the screen's top left corner.
    const Case cases[] = {
        {40, 79, 25, 1, 40, 19, 0}, {40, 30, 10, 1, 30, 0, 0}, {40, 80, 24, 2, 40, 0, 0},
        {80, 80, 25, 1, 80, 0, 0},  {80, 20, 5, 1, 20, 0, 0},  {40, 1, 1, 1, 1, 0, 0},
        {80, 81, 27, 1, 80, 0, 1},  {40, 85, 24, 2, 40, 2, 0},
    };
    for (const Case& c : cases) {
        Screen screen(c.screen_columns, 25);
        // The letter advances with both row and column, so a view shifted by one in either
        // direction shows the wrong letters.
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < c.screen_columns; ++column)
                screen.Put(row, column, static_cast<uint8_t>('A' + (row + column) % 26), 0x07);
        }
        TermRenderer renderer(ColorMode::TrueColor);
        FakeTerminal terminal = Show(renderer, screen, c.term_columns, c.term_rows);
        int shown_rows = std::min(25, c.term_rows);
        for (int row = 0; row < shown_rows; ++row) {
            for (int column = 0; column < c.shown_columns; ++column) {
                char letter = static_cast<char>('A' + (row + column) % 26);
                std::string expected(1, letter);
                // The full-width capitals differ only in their last UTF-8 byte, which runs from
                // 0xA1 for A to 0xBA for Z, so adding the letter's offset is enough.
                if (c.cell_width == 2)
                    expected = {'\xEF', '\xBC', static_cast<char>(0xA1 + letter - 'A')};
                ASSERT_EQ(terminal.at(c.top + row, c.left + column * c.cell_width).glyph, expected)
                    << c.term_columns << "x" << c.term_rows << " at " << row << "," << column;
            }
        }
    }
}

TEST(TermRenderer, BlinkPhases) {
    Screen screen(40, 25);
    screen.Put(0, 0, 'B', 0x8F); // blinking white on black
    screen.Put(0, 1, 'b', 0x9E); // blinking yellow on blue
    screen.Put(0, 2, 's', 0x0F);
    TermRenderer renderer(ColorMode::TrueColor);
    FakeTerminal terminal = Show(renderer, screen, 80, 25, true);
    EXPECT_EQ(terminal.at(0, 0).glyph, "\xEF\xBC\xA2");
    EXPECT_EQ(terminal.at(0, 2).glyph, "\xEF\xBD\x82");

    // The off phase blanks the two blinking characters but keeps their backgrounds, and the steady
    // 's' must not appear in the update at all.
    std::string off = renderer.Render(*screen, 80, 25, false);
    terminal.Apply(off);
    EXPECT_EQ(terminal.at(0, 0).glyph, " ");
    EXPECT_EQ(terminal.at(0, 2).glyph, " ");
    EXPECT_EQ(terminal.at(0, 2).background, "48;2;0;0;170");
    EXPECT_EQ(terminal.at(0, 4).glyph, "\xEF\xBD\x93");
    EXPECT_EQ(off.find("\xEF\xBD\x93"), std::string::npos) << "a steady cell was sent again";

    // With blinking off, bit 7 selects the bright backgrounds and nothing blinks.
    screen.text.blink_enabled = false;
    // The phase passed is still off, yet the characters return. The background now uses all four
    // high bits: 0x8F gives colour 8, dark grey, and 0x9E gives colour 9, light blue.
    terminal.Apply(renderer.Render(*screen, 80, 25, false));
    EXPECT_EQ(terminal.at(0, 0),
              (FakeTerminal::Cell{"\xEF\xBC\xA2", "38;2;255;255;255", "48;2;85;85;85"}));
    EXPECT_EQ(terminal.at(0, 2),
              (FakeTerminal::Cell{"\xEF\xBD\x82", "38;2;255;255;85", "48;2;85;85;255"}));
}

TEST(TermRenderer, SixteenColorsMapToTheNearestAnsiColors) {
    // Indexed by screen colour. Bit 0 is blue and bit 2 is red there, while ANSI has them the
    // other way round, so colour 1 maps to 34 and colour 4 to 31. The bright half starts at 90.
    const int foreground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    Screen screen(40, 25);
    screen.text.blink_enabled = false;
    // Pairing each background with its complement covers all sixteen colours in both roles. Colour
    // 1 writes 0x1E, expected as foreground 93 on background 44. Blinking is off above because
    // backgrounds 8 to 15 need bit 7.
    for (int color = 0; color < 16; ++color)
        screen.Put(0, color, 'x', static_cast<uint8_t>(color << 4 | (15 - color)));
    TermRenderer renderer(ColorMode::Basic16);
    FakeTerminal terminal = Show(renderer, screen, 80, 25);
    for (int color = 0; color < 16; ++color) {
        EXPECT_EQ(terminal.at(0, 2 * color).foreground, std::to_string(foreground[15 - color]));
        EXPECT_EQ(terminal.at(0, 2 * color).background, std::to_string(foreground[color] + 10));
    }
}

TEST(TermRenderer, Palette256UsesTheNearestFixedColors) {
    struct Case {
        uint8_t color;
        const char* foreground;
    };
    // Cube colours are numbered 16 + 36 * r + 6 * g + b with levels 0, 95, 135, 175, 215 and 255.
    // Colour 6, AA5500, is nearest to levels 3, 1, 0, so 16 + 108 + 6 = 130. Greys can do better
    // on the separate ramp: AAAAAA is closer to 248 (168 each) than to the cube's 175.
    const Case cases[] = {{0, "38;5;16"},  {4, "38;5;124"}, {6, "38;5;130"}, {7, "38;5;248"},
                          {8, "38;5;240"}, {9, "38;5;63"},  {15, "38;5;231"}};
    Screen screen(40, 25);
    for (size_t i = 0; i < std::size(cases); ++i)
        screen.Put(0, static_cast<int>(i), 'x', static_cast<uint8_t>(0x10 | cases[i].color));
    TermRenderer renderer(ColorMode::Palette256);
    FakeTerminal terminal = Show(renderer, screen, 80, 25);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FakeTerminal::Cell& cell = terminal.at(0, 2 * static_cast<int>(i));
        EXPECT_EQ(cell.foreground, cases[i].foreground) << int(cases[i].color);
        EXPECT_EQ(cell.background, "48;5;19"); // 0000AA: the cube's (0, 0, 175)
    }
}

TEST(TermRenderer, MonochromeAttributes) {
    struct Case {
        uint8_t attribute;
        bool blink_on;
        // Null for a cell that shows nothing: then only a blank glyph on black is expected.
        const char* foreground;
        const char* background;
        bool underline;
    };
    const char* grey = "38;2;170;170;170";
    const char* white = "38;2;255;255;255";
    const char* black = "48;2;0;0;0";
    // Only 0x70 is reversed here; 0x17 keeps a black background despite its background bits. The
    // codes 0x01 and 0x09 underline, bit 3 brightens, and 0x00, 0x08, 0x80 and 0x88 show nothing
    // in either phase tested. In the off phase a blinking cell loses its underline along with its
    // glyph.
    const Case cases[] = {
        {0x07, true, grey, black, false},
        {0x0F, true, white, black, false},
        {0x70, true, "38;2;0;0;0", "48;2;170;170;170", false},
        {0x01, true, grey, black, true},
        {0x09, true, white, black, true},
        {0x17, true, grey, black, false},
        {0x87, true, grey, black, false},
        {0x00, true, nullptr, black, false},
        {0x08, true, nullptr, black, false},
        {0x80, true, nullptr, black, false},
        {0x88, true, nullptr, black, false},
        {0x87, false, nullptr, black, false},
        {0x81, false, nullptr, black, false},
    };
    for (const Case& c : cases) {
        Screen screen(80, 25);
        screen.text.video_mode = 7;
        screen.text.monochrome = true;
        screen.Put(0, 0, 'M', c.attribute);
        TermRenderer renderer(ColorMode::TrueColor);
        FakeTerminal terminal = Show(renderer, screen, 80, 25, c.blink_on);
        const FakeTerminal::Cell& cell = terminal.at(0, 0);
        EXPECT_EQ(cell.glyph, c.foreground ? "M" : " ") << std::hex << int(c.attribute);
        // A blank cell has no visible foreground, so the renderer may leave any colour there.
        if (c.foreground) {
            EXPECT_EQ(cell.foreground, c.foreground) << std::hex << int(c.attribute);
        }
        EXPECT_EQ(cell.background, c.background) << std::hex << int(c.attribute);
        EXPECT_EQ(cell.underline, c.underline) << std::hex << int(c.attribute);
    }
}

TEST(TermRenderer, BlankedVideoShowsBlack) {
    Screen screen(40, 25);
    screen.Write(0, 0, "Hi", 0x1F);
    // This start line would make the cursor visible, so its absence below is due to the disabled
    // video.
    screen.text.cursor_start = 6;
    screen.text.video_enabled = false;
    TermRenderer renderer(ColorMode::TrueColor);
    FakeTerminal terminal = Show(renderer, screen, 80, 25);
    EXPECT_EQ(terminal.at(0, 0).glyph, " ");
    EXPECT_EQ(terminal.at(0, 0).background, "48;2;0;0;0");
    EXPECT_FALSE(terminal.cursor_visible());
}

TEST(TermRenderer, Cursor) {
    Screen screen(40, 25);
    screen.text.cursor_start = 6;
    screen.text.cursor_row = 5;
    screen.text.cursor_column = 10;
    TermRenderer renderer(ColorMode::TrueColor);
    std::string first = renderer.Render(*screen, 80, 25, true);
    // Positioning and showing the cursor must come last, since drawing cells moves it. Screen
    // column 10 is terminal column 20, sent as 21.
    EXPECT_TRUE(first.ends_with("\x1b[6;21H\x1b[?25h")) << first;
    FakeTerminal terminal(80, 25);
    terminal.Apply(first);
    EXPECT_TRUE(terminal.cursor_visible());
    EXPECT_EQ(terminal.cursor_row(), 5);
    EXPECT_EQ(terminal.cursor_column(), 20);

    screen.text.cursor_column = 11;
    // Only the cursor moved and it is already visible, so one move sequence is the whole output.
    EXPECT_EQ(renderer.Render(*screen, 80, 25, true), "\x1b[6;23H");
    EXPECT_EQ(renderer.Render(*screen, 80, 25, true), "");

    // A cell drawn elsewhere moves the terminal's cursor: it is put back.
    screen.Put(0, 0, 'x', 0x07);
    std::string update = renderer.Render(*screen, 80, 25, true);
    EXPECT_TRUE(update.ends_with("\x1b[6;23H")) << update;

    // Bit 5 of the start line hides the cursor whatever the low bits say.
    screen.text.cursor_start = 0x26;
    EXPECT_EQ(renderer.Render(*screen, 80, 25, true), "\x1b[?25l");

    // Shown again but outside a cropped view: stays hidden.
    screen.text.cursor_start = 6;
    screen.text.cursor_row = 24;
    // The new terminal starts empty, and the changed height makes the renderer draw it in full.
    // With 20 rows shown, cursor row 24 lies below the view.
    terminal = FakeTerminal(80, 20);
    terminal.Apply(renderer.Render(*screen, 80, 20, true));
    EXPECT_FALSE(terminal.cursor_visible());
}

TEST(TermRenderer, ResizeAndInvalidateRedrawEverything) {
    Screen screen(40, 25);
    screen.Write(0, 0, "Hi", 0x07);
    TermRenderer renderer(ColorMode::TrueColor);
    // The output is dropped: this call only gives the renderer an 80-column frame to remember.
    renderer.Render(*screen, 80, 25, true);

    // At 60 columns the cells are single width with a margin of (60 - 40) / 2 = 10. An update
    // relative to the old frame would leave this empty terminal incomplete.
    FakeTerminal narrow(60, 25);
    narrow.Apply(renderer.Render(*screen, 60, 25, true));
    EXPECT_EQ(narrow.at(0, 10).glyph, "H");
    EXPECT_EQ(narrow.at(0, 11).glyph, "i");

    renderer.Invalidate();
    FakeTerminal again(60, 25);
    std::string redraw = renderer.Render(*screen, 60, 25, true);
    // The string must begin with a colour reset and then a clear. In that order the erase cannot
    // pick up a leftover background colour.
    EXPECT_EQ(redraw.rfind("\x1b[0m\x1b[2J", 0), 0u);
    again.Apply(redraw);
    EXPECT_TRUE(again == narrow);
}

} // namespace
} // namespace pc
