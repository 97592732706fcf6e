// The card's interrupt, the end of output, and the driver's shutdown at program exit.
#pragma once

namespace sb {

// Restores the mixer at exit (nothing in the system turns it off).
extern bool RestoreMixerOnExit;

// Installed on IrqVector by SbInit: acknowledges the card, calls BlockDoneHook while output
// runs, and ends the interrupt at the controllers.
void SbIrqHandler();

// Ends the card's output and puts SetIrqSeen back into BlockDoneHook; touches nothing when
// output is already stopped.
void SbStopOutput();

// The driver's routine in the exit chain: gives back the card's vector and line, silences the
// card and restores the mixer, if SbInit succeeded.
void SbExitProc();

void ResetIrqState();

} // namespace sb
