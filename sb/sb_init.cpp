#include "sb/sb_init.h"

#include "sb/sb_dma.h"
#include "sb/sb_dsp.h"
#include "sb/sb_irq.h"
#include "sb/sb_mixer.h"
#include "sb/sb_state.h"
#include "support/dos.h"
#include "support/heap.h"
#include "support/runtime_error.h"

namespace sb {

const char* const SbErrorText[kSbErrorTexts] = {
    "No error",
    "No soundcard found",
    "Soundard not supported",
    "Soundcard busy",
    "File not found",
    "Compressed files not supported",
    "Format not supported",
    "File handle not valid",
    "Soundcard interrupt doesn't respond",
};

DetectRoutineType DetectRoutine = ParseBlaster;
uint8_t IrqVector = 0;
uint8_t IrqMask = 0;
support::FarPtr SavedIrqVector;

void ResetInitState() {
    DetectRoutine = ParseBlaster;
    IrqVector = 0;
    IrqMask = 0;
    SavedIrqVector = support::FarPtr{};
}

namespace {

constexpr uint8_t kFirstPicMask = 0x21;
constexpr uint8_t kSecondPicMask = 0xA1;

constexpr uint16_t kTestLength = 256;
constexpr uint16_t kTestRate = 22050;
constexpr uint8_t kTestSilence = 0x80;
constexpr uint8_t kTestTicks = 5;

constexpr uint8_t kEmu8000Candidates = 5;

constexpr uint8_t kLowestCardIrq = 2;
constexpr uint8_t kHighestCardIrq = 15;

// What the interrupt test may change and a failed test must put back.
struct StateBeforeTest {
    uint8_t mask_register;
    uint8_t input_control;
    uint8_t output_control;
};

// The test found no interrupt: nothing of the hook-up may stay, since the exit routine acts
// only for an initialised driver. The card is stopped first, while its vector still points
// here, then the filter bits that the test's rate set, the line's mask bit and the vector go
// back as they were.
void UndoHookUp(const StateBeforeTest& before) {
    SbStopOutput();
    MaskDmaChannel(static_cast<uint8_t>(Dma8));
    if (Dsp3xx()) {
        MixerWrite(kMixerInputControl, before.input_control);
        MixerWrite(kMixerOutputControl, before.output_control);
    }
    uint16_t mask_port = IrqMaskPort();
    uint8_t mask = support::PortIn(mask_port);
    support::PortOut(mask_port,
                     static_cast<uint8_t>((mask & ~IrqMask) | (before.mask_register & IrqMask)));
    support::SetVector(IrqVector, SavedIrqVector);
}

} // namespace

uint16_t IrqMaskPort() {
    return Irq < 8 ? kFirstPicMask : kSecondPicMask;
}

uint8_t SbInit() {
    if (Initialised)
        return kSbOk;
    DspVersion = 0;
    if (!DetectRoutine())
        return kSbNoCard;
    // Lines 0 and 1 are the timer's and the keyboard's, and there are no lines above 15: taking
    // over such a vector would stop the clock the driver's waits count on.
    if (Irq < kLowestCardIrq || Irq > kHighestCardIrq)
        return kSbNoInterrupt;
    if (!SbResetDsp())
        return kSbBusy;
    uint16_t version = SbReadDspVersion();
    if (DspVersion == 0 || DspVersion < 0x0400)
        DspVersion = version;
    if (DspVersion < 0x0200)
        return kSbNotSupported;
    if (Dsp4xx()) {
        Emu8000Port = 0;
        if (DspVersion < 0x040D)
            for (uint8_t k = 0; k < kEmu8000Candidates; ++k)
                if (ProbeEmu8000(k))
                    Emu8000Port = static_cast<uint16_t>(0x600 + 0x20 * k);
    }

    IrqVector = static_cast<uint8_t>((Irq & 7) + (Irq < 8 ? 0x08 : 0x70));
    SavedIrqVector = support::GetVector(IrqVector);
    support::SetVector(IrqVector, support::RoutineAddress(SbIrqHandler, "SbIrqHandler"));

    StateBeforeTest before{};
    IrqMask = static_cast<uint8_t>(1u << (Irq & 7));
    uint16_t mask_port = IrqMaskPort();
    before.mask_register = support::PortIn(mask_port);
    support::PortOut(mask_port, static_cast<uint8_t>(before.mask_register & ~IrqMask));

    Initialised = true;
    IrqSeen = false;
    BlockDoneHook = SetIrqSeen;

    support::FarPtr test;
    if (!AllocateDmaBlock(test, kTestLength))
        support::RunError(support::kHeapOverflow);
    support::FillBytes(test, kTestSilence, kTestLength);
    if (Dsp3xx()) {
        before.input_control = MixerRead(kMixerInputControl);
        before.output_control = MixerRead(kMixerOutputControl);
    }
    support::FarPtr own_buffer = DmaBuffer;
    SbStartPlayback(CurrentChannel, test, kTestLength, kTestRate, 0);
    WaitTicks(kTestTicks, &IrqSeen);

    if (!IrqSeen) {
        UndoHookUp(before);
        Initialised = false;
        support::FreeMem(test, kTestLength);
        DmaBuffer = own_buffer;
        return kSbNoInterrupt;
    }
    SbResetDsp();
    support::FreeMem(test, kTestLength);
    SbStopOutput();
    DmaBuffer = own_buffer;
    OutputStopped = true;
    SbSaveMixer();
    return kSbOk;
}

} // namespace sb
