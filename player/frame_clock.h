// The silent-mode frame clock: timer channel 0 reprogrammed to interrupt FrameRate times a
// second, a replacement INT 08h handler that presents one chunk per interrupt, and the BIOS
// handler still called at its usual average rate of 1193182 / 65536 a second.
#pragma once

#include "support/machine.h"

#include <cstdint>

namespace player {

inline constexpr int32_t kTimerInputHz = 1193182;
// Counts that reach this much call the BIOS handler once: its own rate, a count of 65536.
inline constexpr uint32_t kBiosTimerCount = 0x10000;

inline constexpr uint8_t kTimerChannel0 = 0;
inline constexpr uint8_t kTimerChannel2 = 2;
// Access modes: 1 low byte only, 2 high byte only, 3 low byte then high byte.
inline constexpr uint8_t kTimerAccessLow = 1;
inline constexpr uint8_t kTimerAccessHigh = 2;
inline constexpr uint8_t kTimerAccessLowHigh = 3;
inline constexpr uint8_t kTimerRateGenerator = 2;

// The quiet start-up never lets the frame rate below this.
inline constexpr uint8_t kLowestQuietFrameRate = 20;

struct FrameClockState {
    int32_t TimerDivisor = 0;
    uint32_t TimerAccumulator = 0;
    support::FarPtr SavedTimerVector;
    uint8_t Running = 0;
};

extern FrameClockState FrameClock;

// Channel 0 or 2, access 1 to 3; any other call writes nothing. Access 1 writes only the low
// count byte and access 2 only the high one: in those modes a second byte would begin a new
// count.
void ProgramTimer(uint8_t channel, uint8_t access, uint8_t mode, uint16_t count);
// `rate` of at least 19, so that 1193182 div rate fits in 16 bits.
void StartFrameClock(support::FarPtr handler, uint16_t rate);
void StopFrameClock();

// INT 08h while the frame clock runs.
void FrameTimerHandler();

// Pacing stage in quiet mode: at least 20 frames a second, the presenter in BlockDoneHook,
// then the frame clock.
void QuietStartup();

void ResetFrameClock();

} // namespace player
