// A file the virtual PC writes on the host: the trace and the recordings.
//
// Writes are buffered. The first write, seek or close that fails is kept with the host's reason
// and every later call does nothing, so the failure is reported once and a cut file is never
// taken for a whole one: whoever closes the file asks whether it all reached the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pc {

class HostOutputFile {
  public:
    HostOutputFile() = default;
    ~HostOutputFile();
    HostOutputFile(const HostOutputFile&) = delete;
    HostOutputFile& operator=(const HostOutputFile&) = delete;

    // Called once, with failure(), when the file first fails.
    using FailureHandler = std::function<void(const std::string&)>;
    void set_on_failure(FailureHandler handler) { on_failure_ = std::move(handler); }

    // Creates or empties `path`; false when it cannot be written (failure() says why).
    bool Open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    void Write(const void* bytes, size_t count);
    // Overwrites bytes already written, at `offset` from the start (a header filled in later).
    void WriteAt(uint64_t offset, const void* bytes, size_t count);
    // Writes out what is buffered and closes the file. False when anything since Open failed.
    bool Close();

    bool failed() const { return !failure_.empty(); }
    // "cannot write PATH: REASON", once something failed.
    const std::string& failure() const { return failure_; }

  private:
    bool Flush();
    void Fail(const char* what);

    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> buffer_;
    std::string failure_;
    FailureHandler on_failure_;
};

} // namespace pc
