// Display setup: puts the screen into the state the presenter's copy needs. Colour: 40x25
// text with all 16 backgrounds (on a real CGA through its mode register, elsewhere through the
// EGA/VGA BIOS at 200 scan lines), then the calibration bars until a key. Monochrome: after a
// warning and a yes, 80x25 text filled with reverse-video blocks.
#pragma once

#include <cstdint>

namespace player {

// The user's answer to the real-CGA question; it only chooses how the mode is set.
extern uint8_t RealCga;

// May end the program with exit code 1 (the monochrome question declined).
void DisplaySetup();
// The colour bars and their labels, drawn into B800h:0000h over what the mode set left.
void CalibrationScreen();

inline constexpr uint8_t kDeclinedMonoCode = 1;

void ResetDisplaySetup();

} // namespace player
