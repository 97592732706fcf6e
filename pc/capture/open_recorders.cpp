/*
 * Builds the set of recorders from the settings, where an empty path leaves that recorder unset.
 * Each one that opens a file here joins the set only after its Open succeeds, and an early return
 * destroys those already made.
 */
#include "pc/capture/open_recorders.h"

#include "pc/capture/audio_recorder.h"
#include "pc/capture/screen_recorder.h"
#include "pc/capture/trace.h"

#include <memory>

namespace pc {

std::optional<Recorders> OpenRecorders(const Settings& settings,
                                       const HostOutputFile::FailureHandler& on_failure,
                                       std::string* error) {
    Recorders recorders;
    if (!settings.trace_file.empty()) {
        auto trace = std::make_unique<Trace>();
        if (!trace->Open(settings.trace_file, on_failure, error))
            return std::nullopt;
        recorders.trace = std::move(trace);
    }
    if (!settings.record_directory.empty()) {
        // Needs no check: its constructor touches no file, and the first is opened when a transfer
        // starts.
        recorders.audio = std::make_unique<AudioRecorder>(settings.record_directory, on_failure);
        auto screen = std::make_unique<ScreenRecorder>();
        if (!screen->Open(settings.record_directory, on_failure, error))
            return std::nullopt;
        recorders.screen = std::move(screen);
    }
    return recorders;
}

} // namespace pc
