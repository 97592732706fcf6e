/*
 * Starts the program in a fixed order: the reset clears the exit chain, so it must precede the
 * driver's start, which adds to it.
 */
#include "player/kesplay_program.h"

#include "player/main_sequence.h"
#include "sb/sb_startup.h"
#include "support/exit_chain.h"
#include "support/text_io.h"

namespace player {

void ResetKesplay() {
    support::ResetExitChain();
    support::ResetStandardInput();
    ResetPlayerModules();
    sb::ResetDriver();
}

void KesplayProgram() {
    ResetKesplay();
    sb::SbProgramStart();
    KesplayMain();
}

} // namespace player
