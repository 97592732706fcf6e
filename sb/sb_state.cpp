/*
 * Holds the state shared by interrupt and foreground code; the volatile flags let a wait in SbInit
 * see what the handler's hook changed.
 */
#include "sb/sb_state.h"

namespace sb {

volatile HookRoutine BlockDoneHook = SetIrqSeen;
volatile bool IrqSeen = false;
volatile bool OutputStopped = true;
support::FarPtr DmaBuffer;
uint16_t DmaBufferSize = kDefaultDmaBufferSize;
volatile uint8_t HalfToggle = 0;
bool Initialised = false;
support::ExitRoutine SavedExitProc = nullptr;

void SetIrqSeen() {
    IrqSeen = true;
}

// Drops the DmaBuffer pointer without freeing its block.
void ResetSharedState() {
    BlockDoneHook = SetIrqSeen;
    IrqSeen = false;
    OutputStopped = true;
    DmaBuffer = support::FarPtr{};
    DmaBufferSize = kDefaultDmaBufferSize;
    HalfToggle = 0;
    Initialised = false;
    SavedExitProc = nullptr;
}

} // namespace sb
