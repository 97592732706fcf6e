/*
 * Wraps the DOS file calls so that a caller can test Status after a read instead of handling each
 * error itself. Open supplies the handle the other calls use, and only a successful Open sets
 * Status back to 0.
 */
#include "player/movie_stream.h"

#include "support/dos.h"

#include <cstring>

namespace player {

void MovieStream::Open(std::string_view name) {
    support::DosResult opened = support::DosOpen(name, support::OpenAccess::Read);
    if (!opened.ok()) {
        Status = opened.error;
        return;
    }
    Handle = opened.value;
    IsOpen = true;
    Status = 0;
}

void MovieStream::Read(support::FarPtr buffer, uint16_t count) {
    if (Status == 0) {
        support::DosResult got = support::DosRead(Handle, buffer, count);
        if (!got.ok())
            Status = got.error;
        else if (got.value < count)
            Status = 100; // read beyond the end of the file
        if (Status == 0)
            return;
    }
    // Reached after a failure just now and after an earlier one alike, so the buffer never keeps
    // stale data.
    support::FillBytes(buffer, 0, count);
}

void MovieStream::ReadToHost(void* buffer, uint16_t count) {
    if (Status == 0) {
        support::DosResult got = support::DosReadToHost(Handle, buffer, count);
        if (!got.ok())
            Status = got.error;
        else if (got.value < count)
            Status = 100;
        if (Status == 0)
            return;
    }
    std::memset(buffer, 0, count);
}

void MovieStream::Seek(int32_t position) {
    if (Status != 0)
        return;
    if (position < 0)
        position = 0;
    support::DosResult moved =
        support::DosSeek(Handle, position, support::SeekOrigin::Start, nullptr);
    if (!moved.ok())
        Status = moved.error;
}

void MovieStream::Close() {
    // A second Close, or one after a failed first Open, stops here; DOS may since have given the
    // same handle number to another file.
    if (!IsOpen)
        return;
    support::DosClose(Handle);
    IsOpen = false;
}

} // namespace player
