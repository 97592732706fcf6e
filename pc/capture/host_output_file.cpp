/*
 * Gathers small writes in a 64 KiB buffer and passes them to the descriptor in order. Every
 * failure goes through Fail, whose stored message doubles as the flag that stops later writes
 * until Open clears it.
 */
#include "pc/capture/host_output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pc {
namespace {

constexpr size_t kBufferBytes = 1 << 16;

// Writes all of `bytes` at the file's position or at `offset`; false with errno set.
bool WriteWhole(int fd, const uint8_t* bytes, size_t count, int64_t offset = -1) {
    // The system may accept only part of the bytes, so the loop carries on from where it stopped.
    while (count > 0) {
        ssize_t written = offset < 0 ? write(fd, bytes, count) : pwrite(fd, bytes, count, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A zero return sets no errno, so one is supplied for Fail to turn into a reason.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
        if (offset >= 0)
            offset += written;
    }
    return true;
}

} // namespace

HostOutputFile::~HostOutputFile() {
    Close();
}

bool HostOutputFile::Open(const std::string& path) {
    path_ = path;
    failure_.clear();
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        Fail("");
        return false;
    }
    buffer_.reserve(kBufferBytes);
    return true;
}

void HostOutputFile::Fail(const char* what) {
    // Keeps the first cause, and so calls the handler only once per Open.
    if (!failure_.empty())
        return;
    failure_ = std::string("cannot write ") + path_ + ": " + what + std::strerror(errno);
    if (on_failure_)
        on_failure_(failure_);
}

bool HostOutputFile::Flush() {
    if (fd_ < 0 || failed())
        return false;
    if (!buffer_.empty() && !WriteWhole(fd_, buffer_.data(), buffer_.size()))
        Fail("");
    buffer_.clear();
    return !failed();
}

void HostOutputFile::Write(const void* bytes, size_t count) {
    if (fd_ < 0 || failed())
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    // Flushing first keeps the order: a block large enough to bypass the buffer below never
    // overtakes bytes still waiting in it.
    if (buffer_.size() + count > kBufferBytes && !Flush())
        return;
    if (count >= kBufferBytes) {
        if (!WriteWhole(fd_, data, count))
            Fail("");
        return;
    }
    buffer_.insert(buffer_.end(), data, data + count);
}

void HostOutputFile::WriteAt(uint64_t offset, const void* bytes, size_t count) {
    // The bytes to be replaced may still be buffered. The positioned write leaves the file
    // position alone, so later appends continue at the end.
    if (!Flush())
        return;
    if (!WriteWhole(fd_, static_cast<const uint8_t*>(bytes), count, static_cast<int64_t>(offset)))
        Fail("");
}

bool HostOutputFile::Close() {
    if (fd_ < 0)
        return !failed();
    Flush();
    // An interrupted close is neither counted as a failure nor retried, since the descriptor may
    // already be released and its number reused.
    if (close(fd_) != 0 && errno != EINTR)
        Fail("closing: ");
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return !failed();
}

} // namespace pc
