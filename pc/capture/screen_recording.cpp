/*
 * Writes and reads back recordings made of an 11-byte header followed by the cells. A reader is
 * opened once and Next is called until it returns End or Error; it validates the header before
 * sizing the cell buffer. The reader owns the file and closes it when destroyed.
 */
#include "pc/capture/screen_recording.h"

#include <cerrno>
#include <cstring>

namespace pc {
namespace {

constexpr size_t kHeaderBytes = 11;
constexpr uint8_t kMonochromeMode = 7;

} // namespace

TextScreen ScreenRecord::screen() const {
    TextScreen view;
    view.video_mode = video_mode;
    view.columns = columns;
    view.rows = rows;
    // The format has no monochrome flag, so it is derived from the video mode.
    view.monochrome = video_mode == kMonochromeMode;
    // Borrowed, not copied: reading another record into this object changes or invalidates the
    // view.
    view.cells = cells.data();
    view.cursor_start = 0x20;
    view.blink_enabled = true;
    view.video_enabled = true;
    return view;
}

bool AppendScreenRecord(std::FILE* file, MachineTime time, const TextScreen& screen) {
    uint8_t header[kHeaderBytes];
    const uint64_t ns = static_cast<uint64_t>(time.nanoseconds());
    // Shifting puts the low byte first whatever the host's byte order: 258 ns is stored as 02 01
    // and six zero bytes.
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<uint8_t>(ns >> (8 * i));
    header[8] = screen.video_mode;
    header[9] = screen.columns;
    header[10] = screen.rows;
    const size_t cell_bytes = static_cast<size_t>(screen.columns) * screen.rows * 2;
    return std::fwrite(header, 1, kHeaderBytes, file) == kHeaderBytes &&
           std::fwrite(screen.cells, 1, cell_bytes, file) == cell_bytes;
}

std::optional<ScreenRecordingReader> ScreenRecordingReader::Open(const std::string& path,
                                                                 std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return ScreenRecordingReader(path, file);
}

ScreenRecordingReader::Status ScreenRecordingReader::Next(ScreenRecord& record,
                                                          std::string* error) {
    // Messages count records from 1. Both this number and the offset describe the record being
    // read, as the counters advance only after success.
    const uint64_t number = records_read_ + 1;
    auto fail = [&](const std::string& what) {
        *error = path_ + ": record " + std::to_string(number) + " at byte " +
                 std::to_string(offset_) + " " + what;
        return Status::Error;
    };
    uint8_t header[kHeaderBytes];
    const size_t got = std::fread(header, 1, kHeaderBytes, file_.get());
    // Tested before the count, because a read error also comes back short and would otherwise pass
    // for the end or a truncated record.
    if (std::ferror(file_.get()))
        return fail(std::string("cannot be read: ") + std::strerror(errno));
    // No bytes at a record boundary is the normal end; 1 to 10 bytes is a cut header.
    if (got == 0)
        return Status::End;
    if (got < kHeaderBytes)
        return fail("is truncated: the file ends inside its header");
    uint64_t ns = 0;
    for (int i = 0; i < 8; ++i)
        ns |= static_cast<uint64_t>(header[i]) << (8 * i);
    // The time is handed on as a signed value, so one with the top bit set would turn negative.
    if (ns > static_cast<uint64_t>(INT64_MAX))
        return fail("has a time out of range");
    if (header[9] == 0 || header[10] == 0)
        return fail("has an empty screen (" + std::to_string(header[9]) + " columns, " +
                    std::to_string(header[10]) + " rows)");
    record.time = MachineTime::FromNanoseconds(static_cast<int64_t>(ns));
    record.video_mode = header[8];
    record.columns = header[9];
    record.rows = header[10];
    // Both sizes are single bytes, so a record asks for at most 255 * 255 * 2 = 130050 bytes,
    // whatever the file says.
    record.cells.resize(static_cast<size_t>(record.columns) * record.rows * 2);
    const size_t cells = std::fread(record.cells.data(), 1, record.cells.size(), file_.get());
    if (std::ferror(file_.get()))
        return fail(std::string("cannot be read: ") + std::strerror(errno));
    if (cells < record.cells.size())
        return fail("is truncated: " + std::to_string(cells) + " of its " +
                    std::to_string(record.cells.size()) + " cell bytes are there");
    offset_ += kHeaderBytes + cells;
    ++records_read_;
    return Status::Record;
}

} // namespace pc
