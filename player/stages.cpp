#include "player/stages.h"

namespace player {

// The ring, the reader, the presenter, the pacing sources and the statistics come in here.
void RunPlaybackStages() {}

} // namespace player
