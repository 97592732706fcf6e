#include "player/stages.h"

#include "player/disk_reader.h"
#include "player/display_setup.h"
#include "player/frame_clock.h"
#include "player/idle_statistics.h"
#include "player/playback_values.h"
#include "player/segment_ring.h"
#include "player/sound_startup.h"
#include "support/text_io.h"

namespace player {

void RunPlaybackStages() {
    // 13. The ring takes what the heap can give.
    CreateRing();
    // 14. From here on every way out puts INT 1Ch back first.
    InstallTickHook();
    CalibrateIdle();
    // 15. The user can still leave here, at the monochrome question.
    DisplaySetup();
    // 16. The pacing source runs before any data is read: silence until the ring first fills.
    if (Values.QuietMode)
        QuietStartup();
    else
        SoundStartup();
    // 17. Colour only: the monochrome screen already holds the fill the frames go into.
    if (!Values.MonoMode)
        support::WriteLine("Performing initial buffering...");
    // 18. Until a key or the end of the file, then until what is buffered has played.
    ReadLoop();
    DrainLoop();
    // 19. Everything put back, then the statistics.
    FinishPlayback();
}

} // namespace player
