// The screen recording, DIR/screen.bin: what the program showed, and when.
//
// A sequence of records, one each time the visible screen changed: machine time in nanoseconds
// (8 bytes), video mode (1), columns (1), rows (1), then columns * rows cells of (character,
// attribute), row by row. All numbers little-endian.
//
// The record keeps neither the cursor nor the blink setting. A recorded screen is shown with the
// cursor hidden and with attribute bit 7 as blinking in its on phase, so that a steady picture
// results; callers that know the program turned blinking off may clear blink_enabled.
#pragma once

#include "pc/bus/machine_time.h"
#include "pc/chips/text_screen.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pc {

struct ScreenRecord {
    MachineTime time;
    uint8_t video_mode = 0;
    uint8_t columns = 0;
    uint8_t rows = 0;
    std::vector<uint8_t> cells; // columns * rows * 2 bytes

    // A view of the record for the displays; valid while the record lives and keeps its cells.
    TextScreen screen() const;
};

// Appends one record in the layout above; false (and errno) when the write fails.
[[nodiscard]] bool AppendScreenRecord(std::FILE* file, MachineTime time, const TextScreen& screen);

class ScreenRecordingReader {
  public:
    static std::optional<ScreenRecordingReader> Open(const std::string& path, std::string* error);

    enum class Status : uint8_t { Record, End, Error };
    // Reads the next record. Error is a truncated or malformed record; `error` says which one.
    Status Next(ScreenRecord& record, std::string* error);

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    ScreenRecordingReader(std::string path, std::FILE* file)
        : path_(std::move(path)), file_(file) {}

    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t records_read_ = 0;
    uint64_t offset_ = 0;
};

} // namespace pc
