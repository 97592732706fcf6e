#include "sb/sb_irq.h"

#include "sb/sb_dma.h"
#include "sb/sb_dsp.h"
#include "sb/sb_init.h"
#include "sb/sb_mixer.h"
#include "sb/sb_state.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/heap.h"
#include "support/machine.h"

namespace sb {

bool RestoreMixerOnExit = true;

void ResetIrqState() {
    RestoreMixerOnExit = true;
}

namespace {

constexpr uint8_t kFirstPicCommand = 0x20;
constexpr uint8_t kSecondPicCommand = 0xA0;
constexpr uint8_t kEndOfInterrupt = 0x20;

constexpr uint8_t kSpeakerOff = 0xD3;
constexpr uint8_t kExitAutoInit16 = 0xD9;
constexpr uint8_t kExitAutoInit8 = 0xDA;
constexpr uint8_t kInterrupt8Pending = 0x01;

// The stop sequence of the card's class, without the state change around it.
void EndTransfer() {
    if (Dsp4xx()) {
        SbWriteDsp(ChannelRecord[CurrentChannel].Bits16 ? kExitAutoInit16 : kExitAutoInit8);
        SbResetDsp();
    } else if (HighSpeed) {
        SbResetDsp();
        SbWriteDsp(kSpeakerOff);
        MixerWrite(kMixerOutputControl,
                   static_cast<uint8_t>(MixerRead(kMixerOutputControl) & ~kStereoBit));
    } else {
        SbWriteDsp(kSpeakerOff);
        SbWriteDsp(kExitAutoInit8);
        SbResetDsp();
    }
}

} // namespace

void SbIrqHandler() {
    if (Dsp4xx()) {
        bool eight_bit = (MixerRead(kMixerInterruptStatus) & kInterrupt8Pending) != 0;
        support::PortIn(
            static_cast<uint16_t>(BasePort + (eight_bit ? kDspReadStatusPort : kDspAck16Port)));
    } else {
        support::PortIn(static_cast<uint16_t>(BasePort + kDspReadStatusPort));
    }
    if (!OutputStopped)
        BlockDoneHook();
    if (Irq > 7)
        support::PortOut(kSecondPicCommand, kEndOfInterrupt);
    support::PortOut(kFirstPicCommand, kEndOfInterrupt);
}

void SbStopOutput() {
    if (OutputStopped)
        return;
    EndTransfer();
    OutputStopped = true;
    BlockDoneHook = SetIrqSeen;
}

void SbExitProc() {
    support::ExitProc = SavedExitProc;
    if (!Initialised)
        return;
    // The program is ending during playback (a run-time error, Ctrl-Break): the player's
    // presenter must not run again on state that may be gone, and the card must not go on
    // playing from a buffer that is about to be freed.
    if (!OutputStopped) {
        OutputStopped = true;
        EndTransfer();
        BlockDoneHook = SetIrqSeen;
    }
    support::SetVector(IrqVector, SavedIrqVector);
    uint16_t mask_port = IrqMaskPort();
    support::PortOut(mask_port, static_cast<uint8_t>(support::PortIn(mask_port) | IrqMask));
    SbWriteDsp(kSpeakerOff);
    support::PortOut(Irq < 8 ? kFirstPicCommand : kSecondPicCommand, kEndOfInterrupt);
    if (RestoreMixerOnExit)
        SbRestoreMixer();
    support::FreeMem(DmaBuffer, DmaBlockBytes);
    DmaBuffer = support::FarPtr{};
    Initialised = false;
}

} // namespace sb
