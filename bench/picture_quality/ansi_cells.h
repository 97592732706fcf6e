// Text-art output of other converters, read back as a 40x25 colour text screen.
//
// The input is what a terminal would be sent: UTF-8 text, line feeds between rows, and SGR
// escape sequences (ESC [ ... m) for colour. Each character becomes a cell: its code point is
// mapped to the code page 437 code that draws it, its colours to the CGA palette:
// - ANSI colours 0-7 (30-37, 40-47) are the CGA's eight dark colours with red and blue swapped
//   in the numbering (ANSI 1 red is CGA 4, ANSI 3 yellow is CGA 6 brown); 90-97 and 100-107 are
//   the bright eight.
// - Bold (1) brightens the foreground and blink (5) the background, the convention of text art
//   drawn for a screen with blinking off; reverse video (7) swaps the two.
// - Extended colours (38/48 with 5;N or 2;R;G;B) become the nearest CGA colour in sRGB.
// - The default colours (after 0, 39, 49) are light grey on black, the screen after a mode set.
// Other escape sequences are skipped; anything outside the 40x25 area is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quality {

inline constexpr int kColumns = 40;
inline constexpr int kRows = 25;
// Character and attribute for every cell, rows top to bottom; attribute bit 7 a bright background.
using Cells = std::array<uint8_t, kColumns * kRows * 2>;

struct AnsiReadResult {
    Cells cells{};
    int rows_seen = 0;           // lines that held at least one character
    int widest_row = 0;          // characters in the longest line
    int unmapped_characters = 0; // code points code page 437 cannot draw (drawn as '?')
    int unknown_sequences = 0;   // escape sequences other than SGR, skipped
};

AnsiReadResult ReadAnsiCells(std::string_view text);

} // namespace quality
