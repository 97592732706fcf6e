// The trace: one line per event, in order, for engineers who want to see every port access.
//
//   <machine time in ns> out <port> <value>      (also in, outw, inw)
//   <machine time in ns> irq <line>              a device raised the line
//   <machine time in ns> int <vector>            the processor took a hardware interrupt
//   <machine time in ns> eoi <line>              the line's end of interrupt arrived
//
// Numbers other than the time are hexadecimal in capitals, without prefix or leading zeros.
#pragma once

#include "pc/bus/machine_time.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

class Trace {
  public:
    // Opens the file; false with `error` set when it cannot be written.
    bool Open(const std::string& path, std::string* error);
    ~Trace();

    void Port(MachineTime time, const char* kind, uint16_t port, uint16_t value);
    void Event(MachineTime time, const char* kind, uint16_t number);
    void Close();

  private:
    FILE* file_ = nullptr;
};

} // namespace pc
