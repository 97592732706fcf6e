/*
 * Draws text screens into RGB images and checks the pixels against the ROM font tables and the CGA
 * palette. Each test fills a byte vector with character and attribute pairs, wraps it in a
 * TextScreen, calls RasterizeText with a blink phase, and works out the expected colour of each
 * pixel it examines. Colour modes use 8x8 cells, the monochrome mode 9x14 cells. The font is
 * loaded once and shared by the whole suite.
 */
#include "pc/capture/text_rasterizer.h"

#include "pc/colour/colour.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class TextRasterizerTest : public testing::Test {
  protected:
    // Runs once before the first test of the suite. The tests only read the font, so they can
    // share it, and font() may be called only after this has succeeded.
    static void SetUpTestSuite() {
        std::string error;
        font_ = pc::LoadRomFont(&error);
        ASSERT_TRUE(font_) << error;
    }
    static const pc::RomFont& font() { return *font_; }

    static pc::TextScreen Screen(uint8_t mode, uint8_t columns, bool monochrome,
                                 const std::vector<uint8_t>& cells) {
        pc::TextScreen screen;
        screen.video_mode = mode;
        screen.columns = columns;
        screen.rows = 25;
        screen.monochrome = monochrome;
        // The screen keeps a pointer into the caller's vector, which must outlive it and must not
        // be resized while the screen is in use.
        screen.cells = cells.data();
        // Bit 5 hides the cursor, so it cannot disturb pixel comparisons. Tests that want one set
        // their own start line.
        screen.cursor_start = 0x20;
        return screen;
    }

    static void ExpectPixel(const pc::RgbImage& image, int x, int y, uint32_t expected) {
        // The bounds are asserted first so that a wrongly sized image fails here and is not read
        // past its edge. A failed assertion leaves only this helper, not the calling test.
        ASSERT_LT(x, image.width);
        ASSERT_LT(y, image.height);
        EXPECT_EQ(image.Pixel(x, y), expected) << "at " << x << "," << y;
    }

    // Compares a cell with what a glyph in the given colours looks like in the 8x8 table.
    static int CellMismatches(const pc::RgbImage& image, int row, int column, uint8_t character,
                              uint32_t foreground, uint32_t background) {
        // Differences are counted, not reported one by one, so a broken frame gives one failure
        // and not thousands.
        int mismatches = 0;
        for (int line = 0; line < 8; ++line) {
            for (int x = 0; x < 8; ++x) {
                // The top bit of a font row is the leftmost pixel.
                const bool lit = font().cga.Row(character, line) & (0x80 >> x);
                mismatches +=
                    image.Pixel(column * 8 + x, row * 8 + line) != (lit ? foreground : background);
            }
        }
        return mismatches;
    }

    static std::optional<pc::RomFont> font_;
};
std::optional<pc::RomFont> TextRasterizerTest::font_;

TEST_F(TextRasterizerTest, ColourFrameIsPixelExact) {
    for (const auto& [mode, columns] : {std::pair{1, 40}, std::pair{3, 80}}) {
        std::vector<uint8_t> cells(columns * 25 * 2);
        // Since 7 is odd, the characters run through all 256 codes every 256 cells, and the
        // attributes through all 128 values without bit 7. Cell 1 holds character 10 with
        // attribute 0x0D. Keeping bit 7 clear makes the result independent of blinking.
        for (int i = 0; i < columns * 25; ++i) {
            cells[i * 2] = static_cast<uint8_t>(i * 7 + 3);
            cells[i * 2 + 1] = static_cast<uint8_t>((i * 13) & 0x7F);
        }
        const pc::TextScreen screen =
            Screen(static_cast<uint8_t>(mode), static_cast<uint8_t>(columns), false, cells);
        pc::RgbImage image;
        pc::RasterizeText(font(), screen, pc::BlinkPhase{}, image);
        ASSERT_EQ(image.width, columns * 8);
        ASSERT_EQ(image.height, 200);
        int mismatches = 0;
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < columns; ++column) {
                const int i = row * columns + column;
                mismatches += CellMismatches(image, row, column, cells[i * 2],
                                             pc::kCgaPalette[cells[i * 2 + 1] & 0x0F],
                                             pc::kCgaPalette[cells[i * 2 + 1] >> 4]);
            }
        }
        EXPECT_EQ(mismatches, 0) << columns << " columns";
    }
}

TEST_F(TextRasterizerTest, MonochromeFrameIsPixelExact) {
    const uint32_t black = pc::kCgaPalette[0];
    const uint32_t normal = pc::kCgaPalette[7];
    const uint32_t intense = pc::kCgaPalette[15];
    struct Attribute {
        uint8_t value;
        uint32_t foreground;
        uint32_t background;
        bool underline;
    };
    // Besides plain, bright, reversed and invisible text, this covers attributes whose background
    // bits have no effect: 0x17 and 0x71 are both drawn on black, and 0x71 is underlined because
    // its low three bits are 1.
    const Attribute attributes[] = {
        {0x07, normal, black, false}, {0x0F, intense, black, false}, {0x70, black, normal, false},
        {0x01, normal, black, true},  {0x09, intense, black, true},  {0x00, black, black, false},
        {0x08, black, black, false},  {0x80, black, black, false},   {0x88, black, black, false},
        {0x17, normal, black, false}, {0x71, normal, black, true},
    };
    // Shades and letters (ninth column blank) and line characters (ninth column continued).
    const uint8_t characters[] = {'A', 'M', 0xB1, 0xB2, 0xC4, 0xC5, 0xCD, 0xDB, 0xDF, 0xBF, 0x0E};
    std::vector<uint8_t> cells(80 * 25 * 2);
    // An attribute lasts for three cells while the character changes in each one, so every
    // attribute meets three different characters.
    for (int i = 0; i < 80 * 25; ++i) {
        cells[i * 2] = characters[i % std::size(characters)];
        cells[i * 2 + 1] = attributes[(i / 3) % std::size(attributes)].value;
    }
    pc::RgbImage image;
    pc::RasterizeText(font(), Screen(7, 80, true, cells), pc::BlinkPhase{}, image);
    ASSERT_EQ(image.width, 720);
    ASSERT_EQ(image.height, 350);
    int mismatches = 0;
    for (int i = 0; i < 80 * 25; ++i) {
        const uint8_t character = cells[i * 2];
        const Attribute& attribute = attributes[(i / 3) % std::size(attributes)];
        const int left = (i % 80) * 9;
        const int top = (i / 80) * 14;
        for (int line = 0; line < 14; ++line) {
            const uint8_t bits = font().mono.Row(character, line);
            for (int x = 0; x < 9; ++x) {
                // The ninth column is not in the font. For 0xC0 to 0xDF it repeats the eighth
                // pixel, bit 0, so that horizontal lines join; for other characters it is
                // background. 0xBF and 0xDF test the range from just below it and at its end.
                bool lit = x < 8 ? (bits & (0x80 >> x)) != 0
                                 : (character >= 0xC0 && character <= 0xDF && (bits & 1));
                // The underline fills the last scan line across all nine columns, whatever the
                // glyph has there.
                lit |= attribute.underline && line == 13;
                const uint32_t expected = lit ? attribute.foreground : attribute.background;
                mismatches += image.Pixel(left + x, top + line) != expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(TextRasterizerTest, BlinkHidesForegroundOrBrightensBackground) {
    std::vector<uint8_t> cells(40 * 25 * 2, 0);
    cells[0] = 0xDD; // left half block: foreground and background side by side
    cells[1] = 0x9E; // blinking yellow on blue
    struct Case {
        bool blink_enabled;
        bool characters_on;
        uint32_t foreground;
        uint32_t background;
    };
    // With blinking enabled, 0x9E has background 1, and the off phase paints the foreground in
    // that same blue. With it disabled, bit 7 joins the background to make colour 9 and the phase
    // has no effect.
    const Case cases[] = {
        {true, true, pc::kCgaPalette[14], pc::kCgaPalette[1]},
        {true, false, pc::kCgaPalette[1], pc::kCgaPalette[1]},
        {false, true, pc::kCgaPalette[14], pc::kCgaPalette[9]},
        {false, false, pc::kCgaPalette[14], pc::kCgaPalette[9]},
    };
    for (const Case& c : cases) {
        pc::TextScreen screen = Screen(1, 40, false, cells);
        screen.blink_enabled = c.blink_enabled;
        pc::RgbImage image;
        pc::RasterizeText(font(), screen, pc::BlinkPhase{c.characters_on, true}, image);
        EXPECT_EQ(CellMismatches(image, 0, 0, 0xDD, c.foreground, c.background), 0)
            << "blink " << c.blink_enabled << " phase " << c.characters_on;
    }

    std::vector<uint8_t> mono(80 * 25 * 2, 0);
    mono[0] = 0xDB;
    mono[1] = 0x87;
    pc::RgbImage image;
    pc::RasterizeText(font(), Screen(7, 80, true, mono), pc::BlinkPhase{true, true}, image);
    ExpectPixel(image, 3, 3, pc::kCgaPalette[7]);
    // The image from the on phase is reused, so the block's old grey pixel must be overwritten
    // with black.
    pc::RasterizeText(font(), Screen(7, 80, true, mono), pc::BlinkPhase{false, true}, image);
    ExpectPixel(image, 3, 3, pc::kCgaPalette[0]);
}

TEST_F(TextRasterizerTest, CursorCoversItsScanLinesInTheForegroundColour) {
    std::vector<uint8_t> cells(40 * 25 * 2);
    // Spaces have no lit pixels, so any foreground colour found in the cell comes from the cursor.
    for (size_t i = 0; i < cells.size(); i += 2) {
        cells[i] = ' ';
        cells[i + 1] = 0x1C; // light red on blue
    }
    const uint32_t foreground = pc::kCgaPalette[0x0C];
    const uint32_t background = pc::kCgaPalette[0x01];
    struct Case {
        uint8_t start;
        uint8_t end;
        bool cursor_on;
        int first_line; // lines first..last of the cell are cursor; none when first > last
        int last_line;
    };
    const Case cases[] = {
        {6, 7, true, 6, 7},    {0, 7, true, 0, 7},  {6, 7, false, 1, 0},
        {0x26, 7, true, 1, 0}, {5, 15, true, 5, 7}, {7, 3, true, 1, 0},
    };
    for (const Case& c : cases) {
        pc::TextScreen screen = Screen(1, 40, false, cells);
        // The last cell of the screen ends at pixel 319, 199, so a cursor drawn too far right or
        // down would leave the image.
        screen.cursor_row = 24;
        screen.cursor_column = 39;
        screen.cursor_start = c.start;
        screen.cursor_end = c.end;
        pc::RgbImage image;
        pc::RasterizeText(font(), screen, pc::BlinkPhase{true, c.cursor_on}, image);
        for (int line = 0; line < 8; ++line) {
            const bool cursor = line >= c.first_line && line <= c.last_line;
            for (int x : {0, 7})
                ExpectPixel(image, 39 * 8 + x, 24 * 8 + line, cursor ? foreground : background);
        }
        // The cell to the left must stay plain background, which shows that the cursor keeps to
        // its own cell.
        EXPECT_EQ(CellMismatches(image, 24, 38, ' ', foreground, background), 0);
    }

    std::vector<uint8_t> mono(80 * 25 * 2, 0);
    mono[1] = 0x07;
    pc::TextScreen screen = Screen(7, 80, true, mono);
    screen.cursor_start = 11;
    screen.cursor_end = 12;
    pc::RgbImage image;
    pc::RasterizeText(font(), screen, pc::BlinkPhase{}, image);
    for (int line = 0; line < 14; ++line) {
        const uint32_t expected = line == 11 || line == 12 ? pc::kCgaPalette[7] : 0;
        ExpectPixel(image, 0, line, expected);
        // Column 8 is the ninth one: the monochrome cursor spans the full cell width, not just the
        // eight font pixels.
        ExpectPixel(image, 8, line, expected);
    }
}

TEST_F(TextRasterizerTest, BlankedVideoIsBlackAtTheModesSize) {
    // Attribute 0xFF has a light foreground and a light background, so any cell drawn by mistake
    // would show against black.
    std::vector<uint8_t> cells(40 * 25 * 2, 0xFF);
    pc::TextScreen screen = Screen(1, 40, false, cells);
    screen.video_enabled = false;
    // Turns on the cursor that the helper hides, so that blanking has to suppress it too.
    screen.cursor_start = 0;
    pc::RgbImage image;
    pc::RasterizeText(font(), screen, pc::BlinkPhase{}, image);
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 200);
    // Three bytes per pixel, all zero. Comparing whole vectors also checks the buffer's length.
    EXPECT_EQ(image.pixels, std::vector<uint8_t>(320 * 200 * 3, 0));
}

} // namespace
