/*
 * Measures idle time and disk time against the BIOS tick, and shuts playback down. InstallTickHook
 * must come before CalibrateIdle, whose loops end only when TickCount moves. The calibrated passes
 * per tick are later the yardstick for the idle passes counted during playback. FinishPlayback and
 * the exit routine share the Installed and Running flags, so whichever comes second finds nothing
 * left to undo.
 */
#include "player/idle_statistics.h"

#include "player/frame_clock.h"
#include "player/playback_values.h"
#include "player/segment_ring.h"
#include "player/sound_startup.h"
#include "support/console.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/text_io.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace player {

support::FarPtr SavedTickVector;

namespace {

constexpr uint8_t kTickVector = 0x1C;
constexpr int32_t kCalibrationTicks = 8;

struct TickHookState {
    uint8_t Installed = 0;
    support::ExitRoutine SavedExitProc = nullptr;
} TickHookUnit;

// The previous exit routine is relinked first, so the chain goes on from it.
void PlaybackExitProc() {
    support::ExitProc = TickHookUnit.SavedExitProc;
    RestoreTickVector();
    if (FrameClock.Running)
        StopFrameClock();
}

// A percentage as printed: computed in 64 bits, so no count of a long run wraps it.
int32_t PercentText(int64_t percent) {
    return static_cast<int32_t>(std::clamp<int64_t>(percent, INT32_MIN, INT32_MAX));
}

void SetTextMode() {
    support::Registers r;
    r.ax = Values.MonoMode ? 0x0007 : 0x0003;
    support::Intr(0x10, r);
}

void WriteStatistics() {
    // FinishPlayback has taken the tick hook out by now, so this total no longer moves and both
    // percentages use the same one.
    int32_t ticks = ReadTickCount();
    support::WriteLine("Playback statistics:");
    support::WriteLine("# of pauses during playback: " + support::IntToText(Counters.PauseCount));
    support::WriteLine(
        "CPU was " +
        support::IntToText(IdlePercent(Counters.IdleCount, ticks, Counters.IdlePerTick)) +
        "% idle");
    support::WriteLine(support::IntToText(DiskPercent(Counters.DiskTicks, ticks)) +
                       "% of total playback time was spent reading from disk");
    support::WriteLine("# of buffer segments still active: " + support::IntToText(Ring->Used));
}

} // namespace

const char* const kCreditsBanner =
    "kesplay 1.0, 21 December 2026\r\n"
    "Full-motion video in 40x25 colour text, with 8-bit sound, for the PC/XT.\r\n"
    "Picture and sound paced by the Sound Blaster, or by the system timer in quiet mode.\r\n"
    "Thanks to everyone who kept an 8088 and a CGA card alive to watch this on.\r\n"
    "Thanks for watching!\r\n"
    "\n$";

void ResetIdleStatistics() {
    SavedTickVector = support::FarPtr{};
    TickHookUnit = TickHookState{};
}

void TickHook() {
    Counters.TickCount = Counters.TickCount + 1;
}

void InstallTickHook() {
    SavedTickVector = support::GetVector(kTickVector);
    support::SetVector(kTickVector, support::RoutineAddress(TickHook, "TickHook"));
    TickHookUnit.Installed = 1;
    TickHookUnit.SavedExitProc = support::ExitProc;
    support::ExitProc = PlaybackExitProc;
}

void RestoreTickVector() {
    if (!TickHookUnit.Installed)
        return;
    support::SetVector(kTickVector, SavedTickVector);
    TickHookUnit.Installed = 0;
}

// A 16-bit processor loads the count in two halves. A tick in between could turn 0000FFFFh into
// 0001FFFFh: old low half, new high half. Restoring the flags, rather than enabling interrupts,
// keeps them off for a caller that had them off.
int32_t ReadTickCount() {
    uint16_t flags = support::SaveFlags();
    support::DisableInterrupts();
    int32_t ticks = Counters.TickCount;
    support::RestoreFlags(flags);
    return ticks;
}

void SetTickCount(int32_t value) {
    uint16_t flags = support::SaveFlags();
    support::DisableInterrupts();
    Counters.TickCount = value;
    support::RestoreFlags(flags);
}

void CalibrateIdle() {
    support::WriteText("Calibrating CPU idle counter... ");
    // Start on a tick edge, so the eight ticks counted are eight whole ticks.
    int32_t start = ReadTickCount();
    do {
        support::Halt();
    } while (ReadTickCount() == start);
    start = ReadTickCount();
    do {
        // Passes add to what IdlePerTick already holds, so it must be 0 on entry. After eight
        // ticks 80000 passes become 10000 per tick.
        Counters.IdlePerTick = Counters.IdlePerTick + 1;
        support::Poll();
    } while (ReadTickCount() < start + kCalibrationTicks);
    Counters.IdlePerTick = Counters.IdlePerTick / kCalibrationTicks;
    support::WriteLine("Done.");
}

// With 500000 passes in 100 ticks and 10000 passes per idle tick, 5000 * 100 / 10000 gives 50.
int32_t IdlePercent(int64_t idle_count, int32_t tick_count, int32_t idle_per_tick) {
    if (tick_count == 0 || idle_per_tick == 0)
        return 0;
    return PercentText(idle_count / tick_count * 100 / idle_per_tick);
}

int32_t DiskPercent(int32_t disk_ticks, int32_t tick_count) {
    if (tick_count == 0)
        return 0;
    return PercentText(int64_t{disk_ticks} * 100 / tick_count);
}

void FinishPlayback() {
    RestoreTickVector();
    // The pacing source stops before the mode change and before the ring goes, because the
    // presenter works from interrupts on both the screen and the ring.
    if (Values.QuietMode)
        StopFrameClock();
    else
        SoundStop();
    support::RestoreCursor();
    SetTextMode();
    support::WriteDollarText(kCreditsBanner);
    WriteStatistics();
    // The statistics read Ring->Used, so the ring has to last until they are printed.
    DestroyRing();
    while (support::KeyAvailable())
        support::ReadKeyCode();
}

} // namespace player
