#include "pc/capture/screen_recorder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace pc {

bool ScreenRecorder::Open(const std::string& directory, std::string* error) {
    // A directory that is not there yet is made, as a user naming a new one expects.
    ::mkdir(directory.c_str(), 0777);
    std::string path = directory + "/screen.bin";
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *error = "KESPC_RECORD: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

ScreenRecorder::~ScreenRecorder() {
    Close();
}

void ScreenRecorder::Close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void ScreenRecorder::Offer(MachineTime time, const TextScreen& screen) {
    if (!file_)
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
    uint8_t stamp[8];
    uint64_t ns = static_cast<uint64_t>(time.nanoseconds());
    for (int i = 0; i < 8; ++i)
        stamp[i] = static_cast<uint8_t>(ns >> (8 * i));
    std::fwrite(stamp, 1, sizeof stamp, file_);
    std::fwrite(current.data(), 1, current.size(), file_);
    last_ = std::move(current);
}

} // namespace pc
