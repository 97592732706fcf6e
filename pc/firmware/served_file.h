// A file that the host hands the DOS program from its own memory rather than from the disk, and
// that may still be growing while the program reads it: its bytes are only ever appended, and a
// read that reaches bytes not yet there waits for them, so the program sees exactly the file it
// will be once it is complete. Written on other host threads; read on the program's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pc {

class ServedFile {
  public:
    // What the writer has done so far, as a reader at one position sees it.
    struct Extent {
        uint64_t written = 0;  // bytes appended so far
        bool complete = false; // the writer has ended; `written` is the whole size
    };

    virtual ~ServedFile() = default;

    // Waits at most `longest` for the file to hold `end` bytes or to be complete, and says how
    // far it is then.
    virtual Extent WaitFor(uint64_t end, std::chrono::milliseconds longest) = 0;
    // Copies up to `count` bytes from `offset` out of what has been written, and tells the file
    // that its reader is there now (a bounded file may then let go of older bytes). The number
    // of bytes copied; -1 when bytes at `offset` are no longer held.
    virtual int64_t Copy(uint64_t offset, uint8_t* destination, size_t count) = 0;
};

} // namespace pc
