// The driver state the player and the driver share: the block hook, the playback buffer and
// its half selector, and the flag that says whether output runs.
#pragma once

#include "support/exit_chain.h"
#include "support/machine.h"

#include <cstdint>

namespace sb {

using HookRoutine = void (*)();

inline constexpr uint16_t kDefaultDmaBufferSize = 16104;

// Called in interrupt context once per finished block.
extern volatile HookRoutine BlockDoneHook;
extern volatile bool IrqSeen;
extern volatile bool OutputStopped;
extern support::FarPtr DmaBuffer;
extern uint16_t DmaBufferSize;
extern volatile uint8_t HalfToggle;
extern bool Initialised;
extern support::ExitRoutine SavedExitProc;

// The idle value of BlockDoneHook: notes that a block ended, nothing else.
void SetIrqSeen();

// Puts this state back to its program-load values (for tests).
void ResetSharedState();

} // namespace sb
