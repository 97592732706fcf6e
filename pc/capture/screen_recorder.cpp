#include "pc/capture/screen_recorder.h"

#include <sys/stat.h>

namespace pc {

bool ScreenRecorder::Open(const std::string& directory, HostOutputFile::FailureHandler on_failure,
                          std::string* error) {
    // A directory that is not there yet is made, as a user naming a new one expects.
    ::mkdir(directory.c_str(), 0777);
    if (!file_.Open(directory + "/screen.bin")) {
        *error = "KESPC_RECORD: " + file_.failure();
        return false;
    }
    file_.set_on_failure(
        [on_failure](const std::string& failure) { on_failure("KESPC_RECORD: " + failure); });
    return true;
}

bool ScreenRecorder::Close() {
    return file_.Close();
}

void ScreenRecorder::Offer(MachineTime time, const TextScreen& screen) {
    if (!file_.is_open())
        return;
    size_t cells = static_cast<size_t>(screen.columns) * screen.rows * 2;
    // The record's identity: mode, shape and the cells.
    std::vector<uint8_t> current;
    current.reserve(3 + cells);
    current.push_back(screen.video_mode);
    current.push_back(screen.columns);
    current.push_back(screen.rows);
    current.insert(current.end(), screen.cells, screen.cells + cells);
    if (current == last_)
        return;
    // One write for the whole record, so the file never ends inside one.
    std::vector<uint8_t> record(8);
    uint64_t ns = static_cast<uint64_t>(time.nanoseconds());
    for (int i = 0; i < 8; ++i)
        record[i] = static_cast<uint8_t>(ns >> (8 * i));
    record.insert(record.end(), current.begin(), current.end());
    file_.Write(record.data(), record.size());
    last_ = std::move(current);
}

} // namespace pc
