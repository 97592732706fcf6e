// Standard text input and output of the programs, through the DOS standard handles.
#pragma once

#include <cstdint>
#include <string_view>

namespace support {

// Writes text to standard output at once (nothing is held back, so no flush is needed).
void WriteText(std::string_view text);
void WriteLine(std::string_view text); // text followed by CR LF

// Reads one byte of standard input; false at the end of input (also at a Ctrl-Z, 1Ah).
bool ReadInputByte(uint8_t& byte);

// Forgets buffered input and its end, as at program load.
void ResetStandardInput();

} // namespace support
