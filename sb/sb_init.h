// SbInit, the one call that makes the card usable: detection, DSP reset and version, the
// AWE32/AWE64 probe, the hook-up of the card's interrupt line, and a short silent transfer that
// proves the interrupt reaches the program.
#pragma once

#include "support/machine.h"

#include <cstdint>

namespace sb {

// SbInit's result codes (index into SbErrorText).
enum SbResult : uint8_t {
    kSbOk = 0,
    kSbNoCard = 1,
    kSbNotSupported = 2,
    kSbBusy = 3,
    kSbNoInterrupt = 8,
};

inline constexpr uint8_t kSbErrorTexts = 9;
extern const char* const SbErrorText[kSbErrorTexts];

using DetectRoutineType = bool (*)();
// Fills in BasePort, Irq and Dma8 (and may fill Dma16); false when no usable setting is found.
extern DetectRoutineType DetectRoutine;

extern uint8_t IrqVector;
extern uint8_t IrqMask;
extern support::FarPtr SavedIrqVector;

// 0 when the card is ready (also when it already was); otherwise nothing is left hooked, and
// the call may be made again.
uint8_t SbInit();

// The interrupt controller's mask register for the card's line.
uint16_t IrqMaskPort();

void ResetInitState();

} // namespace sb
