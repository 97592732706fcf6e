/*
 * Prepares the buffer, hook and exit chain that SbInit and SbExitProc later rely on, without
 * touching the card's ports itself.
 */
#include "sb/sb_startup.h"

#include "sb/sb_dma.h"
#include "sb/sb_dsp.h"
#include "sb/sb_init.h"
#include "sb/sb_irq.h"
#include "sb/sb_mixer.h"
#include "sb/sb_state.h"
#include "support/exit_chain.h"

namespace sb {

void SbProgramStart() {
    AllocateDmaBlock(DmaBuffer, kDefaultDmaBufferSize);
    DmaBufferSize = kDefaultDmaBufferSize;
    DmaBlockBytes = kDefaultDmaBufferSize;
    Initialised = false;
    // The old head must be saved before it is replaced; a second call would make SbExitProc its
    // own successor.
    SavedExitProc = support::ExitProc;
    support::ExitProc = SbExitProc;
    BlockDoneHook = SetIrqSeen;
    OutputStopped = true;
    DetectRoutine = ParseBlaster;
}

void ResetDriver() {
    ResetSharedState();
    ResetDspState();
    ResetDmaState();
    ResetIrqState();
    ResetMixerState();
    ResetInitState();
}

} // namespace sb
