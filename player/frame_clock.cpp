/*
 * Drives playback from the system timer. QuietStartup chooses the presenter and starts the clock;
 * FrameTimerHandler then presents a chunk at each timer interrupt and passes on only as many
 * interrupts as the BIOS clock needs. StopFrameClock must follow a start, because it restores
 * whatever vector FrameClock holds.
 */
#include "player/frame_clock.h"

#include "player/chunk_presenter.h"
#include "player/playback_values.h"
#include "sb/sb_state.h"
#include "support/dos.h"

namespace player {

FrameClockState FrameClock;

namespace {

constexpr uint16_t kTimerControlPort = 0x43;
constexpr uint16_t kTimerDataPort = 0x40;
constexpr uint16_t kMasterPicCommand = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kTimerVector = 0x08;

} // namespace

void ResetFrameClock() {
    FrameClock = FrameClockState{};
}

// Channel 0 with access 3 and mode 2 gives the control byte 0 + 48 + 4 = 34h, and the count goes
// to port 40h, low byte first.
void ProgramTimer(uint8_t channel, uint8_t access, uint8_t mode, uint16_t count) {
    if (channel != kTimerChannel0 && channel != kTimerChannel2)
        return;
    if (access < kTimerAccessLow || access > kTimerAccessLowHigh)
        return;
    // Bit 0 stays clear: a binary count, not BCD.
    uint8_t control = static_cast<uint8_t>(channel * 64 + access * 16 + (mode & 7) * 2);
    uint16_t data_port = static_cast<uint16_t>(kTimerDataPort + channel);
    // No timer interrupt may fall between the control word and the count bytes.
    uint16_t flags = support::SaveFlags();
    support::DisableInterrupts();
    support::PortOut(kTimerControlPort, control);
    if (access != kTimerAccessHigh)
        support::PortOut(data_port, static_cast<uint8_t>(count));
    if (access != kTimerAccessLow)
        support::PortOut(data_port, static_cast<uint8_t>(count >> 8));
    support::RestoreFlags(flags);
}

void StartFrameClock(support::FarPtr handler, uint16_t rate) {
    FrameClock.TimerAccumulator = 0;
    FrameClock.TimerDivisor = kTimerInputHz / rate;
    FrameClock.SavedTimerVector = support::GetVector(kTimerVector);
    // Divisor, accumulator and saved vector are set by now, because an interrupt can enter the
    // handler as soon as the vector changes.
    support::SetVector(kTimerVector, handler);
    FrameClock.Running = 1;
    ProgramTimer(kTimerChannel0, kTimerAccessLowHigh, kTimerRateGenerator,
                 static_cast<uint16_t>(FrameClock.TimerDivisor));
}

void StopFrameClock() {
    // A count of 0 is 65536: the BIOS's own rate.
    ProgramTimer(kTimerChannel0, kTimerAccessLowHigh, kTimerRateGenerator, 0);
    // The slow rate is back by now; the BIOS handler, entered directly at the fast one, would run
    // the time of day ahead.
    support::SetVector(kTimerVector, FrameClock.SavedTimerVector);
    FrameClock.Running = 0;
}

void FrameTimerHandler() {
    sb::BlockDoneHook();
    // At 20 frames a second the divisor is 59659: the first sum stays below 65536, the second,
    // 119318, calls the BIOS handler and carries 53782 over.
    FrameClock.TimerAccumulator += static_cast<uint32_t>(FrameClock.TimerDivisor);
    if (FrameClock.TimerAccumulator >= kBiosTimerCount) {
        FrameClock.TimerAccumulator &= 0xFFFF;
        // The BIOS handler keeps the time of day, runs INT 1Ch and sends the end of interrupt.
        support::CallAsInterrupt(FrameClock.SavedTimerVector);
    } else {
        support::PortOut(kMasterPicCommand, kEndOfInterrupt);
    }
}

void QuietStartup() {
    if (Values.FrameRate < kLowestQuietFrameRate)
        Values.FrameRate = kLowestQuietFrameRate;
    // The hook must be in place before the clock starts, since the handler calls it without a
    // check.
    sb::BlockDoneHook = Values.MonoMode ? PresentChunkMono : PresentChunk;
    StartFrameClock(support::RoutineAddress(FrameTimerHandler, "FrameTimerHandler"),
                    Values.FrameRate);
}

} // namespace player
