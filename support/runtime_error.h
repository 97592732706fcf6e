// The runtime-error stop: failures the program's own code does not handle.
//
// Prints "Runtime error NNN at SSSS:OOOO." and ends the program with NNN as its exit code, after
// the exit chain has run. The location is the program's code segment and an offset standing for
// the place of the failing call in the program (its source line).
#pragma once

#include <cstdint>
#include <string>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace support {

#if __has_include(<source_location>)
using SourceLocation = std::source_location;
#else
// The part of std::source_location the stop uses, for standard libraries that lack the header:
// the compiler's builtin gives the line of the call, as the default argument does there.
struct SourceLocation {
    static constexpr SourceLocation current(unsigned line = __builtin_LINE()) {
        return SourceLocation{line};
    }
    constexpr unsigned line() const { return line_; }
    unsigned line_ = 0;
};
#endif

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

[[noreturn]] void RunError(uint8_t number, SourceLocation where = SourceLocation::current());

// The text of the stop, without the line end.
std::string RuntimeErrorText(uint8_t number, uint16_t segment, uint16_t offset);

} // namespace support
