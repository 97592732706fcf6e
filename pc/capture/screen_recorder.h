// Writes DIR/screen.bin: one record each time the visible screen differs from the last record.
//
// Record: machine time in nanoseconds (8 bytes), video mode (1), columns (1), rows (1), then
// columns x rows x 2 bytes of the visible page (character, attribute). Little-endian.
#pragma once

#include "pc/board/recorders.h"
#include "pc/bus/machine_time.h"
#include "pc/capture/host_output_file.h"
#include "pc/chips/text_screen.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class ScreenRecorder final : public ScreenSink {
  public:
    // `on_failure` hears of the first write that fails, with the variable's name and the reason.
    bool Open(const std::string& directory, HostOutputFile::FailureHandler on_failure,
              std::string* error);
    // Writes a record when the screen differs from the last one written.
    void Offer(MachineTime time, const TextScreen& screen) override;
    // False when some of the recording did not reach the file.
    bool Close() override;

  private:
    HostOutputFile file_;
    std::vector<uint8_t> last_;
};

} // namespace pc
