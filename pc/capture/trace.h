// The trace: one line per event, in order, for engineers who want to see every port access.
//
//   <machine time in ns> out <port> <value>      (also in, outw, inw)
//   <machine time in ns> irq <line>              a device raised the line
//   <machine time in ns> int <vector>            the processor took a hardware interrupt
//   <machine time in ns> eoi <line>              the line's end of interrupt arrived
//
// Numbers other than the time are hexadecimal in capitals, without prefix or leading zeros.
#pragma once

#include "pc/board/recorders.h"
#include "pc/bus/machine_time.h"
#include "pc/capture/host_output_file.h"

#include <cstdint>
#include <string>

namespace pc {

class Trace final : public TraceSink {
  public:
    // Opens the file; false with `error` set when it cannot be written. `on_failure` hears of
    // the first write that fails, with the variable's name and the reason.
    bool Open(const std::string& path, HostOutputFile::FailureHandler on_failure,
              std::string* error);

    void Port(MachineTime time, const char* kind, uint16_t port, uint16_t value) override;
    void Event(MachineTime time, const char* kind, uint16_t number) override;
    // False when some of the trace did not reach the file.
    bool Close() override;

  private:
    HostOutputFile file_;
};

} // namespace pc
