// DOS services (INT 21h) as the programs call them: interrupt vectors, console text, files, the
// environment, conventional memory, and program exit.
#pragma once

#include "support/machine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

FarPtr GetVector(uint8_t vector);               // function 35h
void SetVector(uint8_t vector, FarPtr handler); // function 25h

// Function 09h: writes `text` up to (not including) its first "$"; the text must contain one.
void WriteDollarText(std::string_view text);

// The result of a DOS call: `error` is 0 on success, else the DOS error number (2 file not
// found, 3 path not found, 4 too many open files, 5 access denied, 6 invalid handle, 8 not
// enough memory, ...); `value` is the call's answer (a handle, a byte count, a segment).
struct DosResult {
    uint16_t value = 0;
    uint16_t error = 0;
    bool ok() const { return error == 0; }
};

enum class OpenAccess : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };
enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

inline constexpr uint16_t kStandardInput = 0;
inline constexpr uint16_t kStandardOutput = 1;
inline constexpr uint16_t kStandardError = 2;

// Names are passed to DOS as given (the callers cut them to their own limits first).
DosResult DosOpen(std::string_view name, OpenAccess access);         // function 3Dh
DosResult DosCreate(std::string_view name, uint16_t attributes = 0); // function 3Ch
DosResult DosRead(uint16_t handle, FarPtr buffer, uint16_t count);   // function 3Fh
DosResult DosWrite(uint16_t handle, FarPtr buffer, uint16_t count);  // function 40h
// Function 42h; `position` receives the new position from the start of the file.
DosResult DosSeek(uint16_t handle, int32_t offset, SeekOrigin origin, uint32_t* position);
DosResult DosClose(uint16_t handle); // function 3Eh

// Reads into a variable of the program (through a scratch area of the data segment, at most
// kHostReadLimit bytes).
DosResult DosReadToHost(uint16_t handle, void* buffer, uint16_t count);
inline constexpr uint16_t kHostReadLimit = 0x1000;

// Writes program text to a handle (through the service buffer, in pieces).
DosResult DosWriteText(uint16_t handle, std::string_view text);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnvironment(std::string_view name);

// Conventional memory, in paragraphs of 16 bytes.
DosResult DosAllocate(uint16_t paragraphs); // function 48h; value = segment
DosResult DosFree(uint16_t segment);        // function 49h
uint16_t DosLargestFreeBlock();             // function 48h with BX = FFFFh
uint32_t DosTotalFreeBytes();               // the sum of the free blocks of the arena

// Function 4Ch: ends the process with the exit code. Programs end through Terminate instead, so
// that the exit chain runs.
[[noreturn]] void DosExit(uint8_t exit_code);

} // namespace support
