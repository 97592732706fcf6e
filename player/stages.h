// The playback stages that follow the start-up checks (ring, calibration, display, pacing,
// reading, end of playback), run in their fixed order.
#pragma once

namespace player {

void RunPlaybackStages();

} // namespace player
