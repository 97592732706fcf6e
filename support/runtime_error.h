// The runtime-error stop: failures the program's own code does not handle.
//
// Prints "Runtime error NNN at SSSS:OOOO." and ends the program with NNN as its exit code, after
// the exit chain has run. The location is the program's code segment and an offset standing for
// the place of the failing call in the program (its source line).
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace support {

enum RuntimeErrorNumber : uint8_t {
    kFileNotFound = 2,
    kPathNotFound = 3,
    kAccessDenied = 5,
    kDiskReadError = 100, // read beyond end of file
    kDiskWriteError = 101,
    kInvalidNumericFormat = 106,
    kDivisionByZero = 200,
    kHeapOverflow = 203,
    kFloatingPointOverflow = 205,
    kInvalidFloatingPointOperation = 207,
};

[[noreturn]] void RunError(uint8_t number,
                           std::source_location where = std::source_location::current());

// The text of the stop, without the line end.
std::string RuntimeErrorText(uint8_t number, uint16_t segment, uint16_t offset);

} // namespace support
