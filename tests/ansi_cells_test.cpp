#include "bench/picture_quality/ansi_cells.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CellCase {
    const char* text;
    uint8_t character;
    uint8_t attribute;
};

TEST(AnsiCellsTest, ColoursAndCharactersBecomeCgaCells) {
    const CellCase cases[] = {
        {"x", 'x', 0x07},                                   // light grey on black by default
        {"\x1b[31;44mx", 'x', 0x14},                        // ANSI red on blue: CGA 4 on 1
        {"\x1b[33;46mx", 'x', 0x36},                        // yellow is the CGA's brown (6), cyan 3
        {"\x1b[92;105mx", 'x', 0xDA},                       // bright green on bright magenta
        {"\x1b[0;1;30;5;42mx", 'x', 0xA8},                  // bold and blink: the bright halves
        {"\x1b[7;31;42mx", 'x', 0x42},                      // reverse swaps the colours
        {"\x1b[38;2;250;250;80;48;2;0;0;160mx", 'x', 0x1E}, // direct colours, nearest CGA
        {"\x1b[38;5;196mx", 'x', 0x04},  // the cube's pure red is nearest the dark red
        {"\x1b[31m\x1b[0mx", 'x', 0x07}, // reset
        {"\xe2\x96\x80", 0xDF, 0x07},    // upper half block
        {"\xe2\x95\xac", 0xCE, 0x07},    // double cross of box drawing
        {"\xc3\xa9", 0x82, 0x07},        // e acute
        {" ", 0x20, 0x07},               // a space is 20h, not the blank 00h
    };
    for (const CellCase& c : cases) {
        const quality::AnsiReadResult read = quality::ReadAnsiCells(c.text);
        EXPECT_EQ(read.cells[0], c.character) << c.text;
        EXPECT_EQ(read.cells[1], c.attribute) << c.text;
        EXPECT_EQ(read.unmapped_characters, 0) << c.text;
    }
    EXPECT_EQ(quality::ReadAnsiCells("\xe2\x98\x83").unmapped_characters, 1); // a snowman
}

TEST(AnsiCellsTest, LinesFillRowsAndTheRestIsDropped) {
    std::string text = "\x1b[?25l";
    for (int row = 0; row < 26; ++row)
        text += std::string(41, static_cast<char>('A' + row)) + "\r\n";
    const quality::AnsiReadResult read = quality::ReadAnsiCells(text);
    EXPECT_EQ(read.rows_seen, 26);
    EXPECT_EQ(read.widest_row, 41);
    EXPECT_EQ(read.unknown_sequences, 1);
    EXPECT_EQ(read.cells[0], 'A');
    EXPECT_EQ(read.cells[(1 * 40 + 39) * 2], 'B');
    EXPECT_EQ(read.cells[(24 * 40 + 0) * 2], 'Y'); // row 26 falls off the screen
}

} // namespace
