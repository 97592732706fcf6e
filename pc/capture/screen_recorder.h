// Writes DIR/screen.bin: one record each time the visible screen differs from the last record.
//
// Record: machine time in nanoseconds (8 bytes), video mode (1), columns (1), rows (1), then
// columns x rows x 2 bytes of the visible page (character, attribute). Little-endian.
#pragma once

#include "pc/bus/machine_time.h"
#include "pc/chips/text_screen.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {

class ScreenRecorder {
  public:
    bool Open(const std::string& directory, std::string* error);
    ~ScreenRecorder();
    // Writes a record when the screen differs from the last one written.
    void Offer(MachineTime time, const TextScreen& screen);
    void Close();

  private:
    FILE* file_ = nullptr;
    std::vector<uint8_t> last_;
};

} // namespace pc
