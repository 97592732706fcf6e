/*
 * A ring buffer joins one writing thread to a reading one. Put copies bytes in at written_end_ and
 * signals written_; Copy takes them out by file offset, moves base_ up behind the reader and
 * signals room_. The mutex guards the offsets and flags, and base_ <= written_end_ <= base_ +
 * capacity holds throughout. complete_ ends the reader's waits, closed_ and detached_ the
 * writer's.
 */
#include "view/growing_movie.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace view {

GrowingMovie::GrowingMovie(const movie::MovieHeader& header, size_t capacity, size_t keep_behind)
    : ring_(capacity), keep_behind_(keep_behind) {
    // The header goes in before there is a reader, so it has to fit or Put would wait for ever.
    // With keep_behind equal to capacity, a reader that had read everything in a full buffer would
    // free nothing.
    assert(keep_behind < capacity && capacity > movie::kHeaderSize);
    const movie::HeaderBytes bytes = movie::EncodeHeader(header);
    Put(bytes.data(), bytes.size());
}

pc::ServedFile::Extent GrowingMovie::WaitFor(uint64_t end, std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    // A full buffer cannot grow until the reader reads: a read far ahead of the others gets
    // what there is rather than waiting for ever.
    written_.wait_for(lock, longest, [&] {
        return complete_ || written_end_ >= end || written_end_ - base_ >= ring_.size();
    });
    // A timeout also ends here, so the extent may stop short of `end`.
    return Extent{written_end_, complete_};
}

int64_t GrowingMovie::Copy(uint64_t offset, uint8_t* destination, size_t count) {
    {
        std::lock_guard lock(mutex_);
        if (offset < base_) {
            return -1;
        }
        // Zero means nothing there yet as well as the end of the movie; the flag from WaitFor
        // tells them apart.
        if (offset >= written_end_) {
            return 0;
        }
        count = static_cast<size_t>(std::min<uint64_t>(count, written_end_ - offset));
        const size_t capacity = ring_.size();
        size_t at = static_cast<size_t>(offset % capacity);
        // A range past the ring's end is copied in two pieces: with capacity 10, offset 8 and
        // count 5, two bytes come from index 8 and three from index 0.
        const size_t first = std::min(count, capacity - at);
        std::memcpy(destination, ring_.data() + at, first);
        std::memcpy(destination + first, ring_.data(), count - first);
        furthest_read_ = std::max(furthest_read_, offset + count);
        // The test keeps the unsigned subtraction from wrapping early in the movie. Reading an
        // older offset again never moves base_ back.
        if (furthest_read_ > keep_behind_) {
            base_ = std::max(base_, furthest_read_ - keep_behind_);
        }
    }
    room_.notify_all();
    return static_cast<int64_t>(count);
}

bool GrowingMovie::Put(const uint8_t* bytes, size_t count) {
    const size_t capacity = ring_.size();
    while (count > 0) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || detached_ || written_end_ - base_ < capacity; });
        if (closed_) {
            return false;
        }
        if (detached_) {
            return true;
        }
        // As much as fits now: a chunk larger than the room left goes in in parts.
        const size_t room = capacity - static_cast<size_t>(written_end_ - base_);
        const size_t at = static_cast<size_t>(written_end_ % capacity);
        // With capacity 10, base_ 12, written_end_ 18 and count 9, room is 4 but only 2 bytes fit
        // before the ring's end; the next pass puts 2 at index 0, then waits.
        const size_t part = std::min({count, room, capacity - at});
        std::memcpy(ring_.data() + at, bytes, part);
        written_end_ += part;
        peak_ = std::max(peak_, static_cast<size_t>(written_end_ - base_));
        bytes += part;
        count -= part;
        lock.unlock();
        written_.notify_all();
    }
    return true;
}

bool GrowingMovie::Append(std::span<const uint8_t, movie::kFrameSize> frame,
                          std::span<const uint8_t> audio, std::string* error) {
    if (!Put(frame.data(), frame.size()) || !Put(audio.data(), audio.size())) {
        *error = "stopped";
        return false;
    }
    return true;
}

bool GrowingMovie::Finish(std::string*) {
    EndEarly();
    return true;
}

void GrowingMovie::EndEarly() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a reader between testing its condition and going to sleep cannot
        // miss the signal.
        complete_ = true;
    }
    written_.notify_all();
}

void GrowingMovie::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    room_.notify_all();
}

void GrowingMovie::Detach() {
    {
        std::lock_guard lock(mutex_);
        detached_ = true;
    }
    room_.notify_all();
}

size_t GrowingMovie::peak_bytes() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

} // namespace view
