// Glyphs drawn from what the characters are, for when no ROM image can be found.
//
// Blocks, half blocks and shades come out as the character ROM draws them; the box-drawing
// characters as single and double lines through the cell's middle, meeting at their joints. Every
// other visible character becomes the same light, even texture over the cell's body: at the
// sizes a terminal picture shows, that keeps where text stands and in which colours, which is
// what a reader can still see of it, without pretending to be letters.
#pragma once

#include "pc/capture/rom_font.h"

namespace pc {

RomFont ShapeFont();

} // namespace pc
