// CPU idle measurement and the end of playback: TickHook counts BIOS ticks, CalibrateIdle
// finds how many passes of an empty loop fit into one tick, and FinishPlayback puts the
// machine back and prints how idle the processor was and how long the disk took.
#pragma once

#include "support/machine.h"

#include <cstdint>

namespace player {

// The INT 1Ch vector found before TickHook went in. Every way out after its installation puts
// it back first.
extern support::FarPtr SavedTickVector;

// INT 1Ch handler: one more BIOS tick in TickCount.
void TickHook();
// Saves INT 1Ch, installs TickHook, and registers an exit routine that puts INT 1Ch (and the
// frame clock, if it still runs) back on any end of the program that skips FinishPlayback.
void InstallTickHook();
// Sets INT 1Ch back to SavedTickVector, once; later calls do nothing.
void RestoreTickVector();

// TickCount as one whole value, and its reset, each with interrupts masked around the access.
int32_t ReadTickCount();
void SetTickCount(int32_t value);

// Writes its line and leaves IdlePerTick set. Needs TickHook installed and interrupts on.
void CalibrateIdle();

// The two percentages of the statistics, with truncating division in 64 bits, so a long run's
// counts never wrap; passes per tick are taken whole before the multiplication. A divisor of 0
// (a run shorter than one tick, or a calibration that counted nothing) gives 0: nothing was
// measured.
int32_t IdlePercent(int64_t idle_count, int32_t tick_count, int32_t idle_per_tick);
int32_t DiskPercent(int32_t disk_ticks, int32_t tick_count);

// Hooks and pacing source off, cursor and text mode back, credits and statistics printed, ring
// destroyed, keyboard buffer emptied.
void FinishPlayback();

// Five "$"-terminated banner lines, each with CR LF, then one more LF.
extern const char* const kCreditsBanner;

void ResetIdleStatistics();

} // namespace player
