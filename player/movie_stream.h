// MovieStream: the movie file, read-only, with a sticky status word.
//
// The first failure sets the status and it stays set. A read that fails or delivers fewer bytes
// than asked zeroes the whole buffer (the bytes that did arrive are not kept); while the status
// is set, a read only zeroes the buffer and a seek does nothing.
#pragma once

#include "support/machine.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace player {

// The longest movie file name DOS takes, in characters.
inline constexpr size_t kLongestMovieName = 79;

class MovieStream {
  public:
    // Opens for reading; the name goes to DOS as it is (the start-up refuses one that is longer
    // than kLongestMovieName).
    void Open(std::string_view name);
    void Read(support::FarPtr buffer, uint16_t count);
    // A read into a variable of the program, with the same rules.
    void ReadToHost(void* buffer, uint16_t count);
    // From the start of the file; a negative position is taken as 0.
    void Seek(int32_t position);
    void Close();

    uint16_t Status = 0;

  private:
    uint16_t Handle = 0;
    bool IsOpen = false;
};

} // namespace player
