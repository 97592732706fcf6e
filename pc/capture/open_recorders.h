// Opens the recordings a run's settings ask for: the trace (KESPC_TRACE) and the screen and
// sound recordings in KESPC_RECORD, for the board to feed.
#pragma once

#include "pc/board/recorders.h"
#include "pc/board/settings.h"
#include "pc/capture/host_output_file.h"

#include <optional>
#include <string>

namespace pc {

// Nothing, with one line in `error`, when a file cannot be made. `on_failure` hears of the first
// write that fails later, naming the file and the reason.
std::optional<Recorders> OpenRecorders(const Settings& settings,
                                       const HostOutputFile::FailureHandler& on_failure,
                                       std::string* error);

} // namespace pc
