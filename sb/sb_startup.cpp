#include "sb/sb_startup.h"

#include "sb/sb_state.h"
#include "support/exit_chain.h"
#include "support/heap.h"

namespace sb {

void SbExitProc() {
    support::ExitProc = SavedExitProc;
    if (!Initialised)
        return;
}

void SbProgramStart() {
    support::TryGetMem(DmaBuffer, kDefaultDmaBufferSize);
    DmaBufferSize = kDefaultDmaBufferSize;
    Initialised = false;
    SavedExitProc = support::ExitProc;
    support::ExitProc = SbExitProc;
    BlockDoneHook = SetIrqSeen;
    OutputStopped = true;
}

} // namespace sb
