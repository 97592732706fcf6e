#include "player/disk_reader.h"

#include "player/idle_statistics.h"
#include "player/playback_values.h"
#include "player/segment_ring.h"
#include "support/console.h"
#include "support/machine.h"

namespace player {

volatile uint8_t Playing = 0;

void ResetDiskReader() {
    Playing = 0;
}

void ReadLoop() {
    // Keys typed before playback (at the calibration screen, say) must not end it.
    while (support::KeyAvailable())
        support::ReadKeyCode();
    SetTickCount(0);
    Counters.IdleCount = 0;

    SegmentRing& ring = *Ring;
    while (true) {
        if (ring.IsFull()) {
            Playing = 1;
        } else {
            int32_t started = ReadTickCount();
            Movie.Read(ring.Segments[ring.Head], ring.SegmentSize);
            Counters.DiskTicks = Counters.DiskTicks + (ReadTickCount() - started);
            ring.AdvanceHead();
            if (Movie.Status == 0) {
                // The segment just committed counts: below the threshold the tail segment
                // could run out under the presenter, so refill the whole ring first.
                if (ring.Used < kRefillThreshold || ring.IsEmpty()) {
                    if (Playing)
                        Counters.PauseCount = static_cast<uint16_t>(Counters.PauseCount + 1);
                    Playing = 0;
                }
            } else {
                // The stream zeroed the partial segment; it must not be played.
                ring.RetreatHead();
            }
        }
        Counters.IdleCount = Counters.IdleCount + 1;
        // The keyboard check is also this loop's interrupt point. The key stays in the buffer
        // (the end of playback empties it), and so does the file's handle, for DOS to close.
        if (support::KeyAvailable())
            return;
        if (Movie.Status != 0)
            break;
    }
    Movie.Close();
    Playing = 1;
}

void DrainLoop() {
    const SegmentRing& ring = *Ring;
    while (true) {
        Counters.IdleCount = Counters.IdleCount + 1;
        if (ring.IsEmpty() || !Playing)
            return;
        support::Poll();
    }
}

} // namespace player
