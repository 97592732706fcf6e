// What the environment says about the terminal's colours: how many it takes, and whether it
// takes changes of its sixteen palette entries.
//
// Terminals announce themselves in variables of their own as much as in TERM: COLORTERM, the
// version variables of VTE, Konsole and xterm, Windows Terminal's session, kitty's window,
// TERM_PROGRAM. The rules are a table (term_colors.cpp), read from the top; the first that holds
// decides. Inside tmux the pane inherits the variables of the terminal the server was started
// from, and tmux converts every colour it is sent to what its own terminal shows, so those
// variables still say what reaches the screen; inside GNU screen they do not, and only TERM
// counts.
#pragma once

#include "pc/host/term_canvas.h"

#include <functional>

namespace pc {

// A variable's value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

ColorMode DetectColorMode(const EnvironmentLookup& variable);

// True where the sixteen entries may be set with OSC 4 and put back (xterm, VTE, kitty, foot,
// tmux and the others of the table); false for the Linux console (its own palette is already
// the adapter's), GNU screen (it keeps such changes from its terminal) and terminals not known.
bool TakesPaletteChanges(const EnvironmentLookup& variable);

} // namespace pc
