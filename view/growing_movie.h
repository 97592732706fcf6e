// The movie kesview plays while the converter makes it: the converter appends chunks, DOS reads
// them as the bytes of an ordinary file (pc::ServedFile), and the two meet in a bounded buffer.
//
// The bytes are exactly those the finished movie file holds: the header first (it carries no
// count of chunks, so it is known before the first picture), then the chunks in order, then the
// padding to whole segments. The converter runs ahead of the reader by at most the buffer's
// capacity and waits there; bytes further behind the reader's furthest read than `keep_behind`
// are let go, so a movie of any length takes the same memory.
#pragma once

#include "convert/movie_sink.h"
#include "movie/movie_format.h"
#include "pc/firmware/served_file.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace view {

class GrowingMovie : public pc::ServedFile, public convert::MovieSink {
  public:
    // The header goes in at once. `capacity` bytes are held at most, `keep_behind` of them (less
    // than `capacity`) behind the reader.
    GrowingMovie(const movie::MovieHeader& header, size_t capacity, size_t keep_behind);

    // pc::ServedFile, for the program's thread.
    Extent WaitFor(uint64_t end, std::chrono::milliseconds longest) override;
    int64_t Copy(uint64_t offset, uint8_t* destination, size_t count) override;

    // convert::MovieSink, for the converter's thread: Append waits while the buffer is full,
    // and fails once the reader has gone (Close).
    bool Append(std::span<const uint8_t, movie::kFrameSize> frame, std::span<const uint8_t> audio,
                std::string* error) override;
    bool Finish(std::string* error) override;

    // The converter failed: the movie ends where it is, as a file that ends there would.
    void EndEarly();
    // The reader is gone: a waiting or later Append fails at once, with "stopped".
    void Close();
    // The reader is gone but the movie is still wanted elsewhere: Append takes every chunk at
    // once and keeps none.
    void Detach();

    // The most bytes held at one time.
    size_t peak_bytes() const;

  private:
    // Waits for room for `count` bytes and copies them in; false once closed.
    bool Put(const uint8_t* bytes, size_t count);

    mutable std::mutex mutex_;
    std::condition_variable written_; // the writer appended or ended
    std::condition_variable room_;    // the reader let bytes go, or left
    std::vector<uint8_t> ring_;       // byte at file offset o is at ring_[o % capacity]
    size_t keep_behind_;
    uint64_t base_ = 0; // the oldest offset held
    uint64_t written_end_ = 0;
    uint64_t furthest_read_ = 0;
    bool complete_ = false;
    bool closed_ = false;
    bool detached_ = false;
    size_t peak_ = 0;
};

} // namespace view
