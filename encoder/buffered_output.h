// The movie file being written: bytes gather in one heap block and go to DOS in whole loads.
//
// The first failure is remembered in Status (0 while all is well, else the runtime-error number
// that describes it); after one, writes and the final write-out do nothing, but Finish still
// closes the file and frees the buffer.
#pragma once

#include "support/machine.h"

#include <cstdint>
#include <string_view>

namespace encoder {

struct BufferedOutput {
    uint16_t Handle = 0;
    bool FileOpen = false;
    support::FarPtr Buffer;
    uint16_t BufferSize = 0;
    uint16_t Used = 0;
    uint16_t Status = 0;
};

// Creates the file (an existing one is emptied) and allocates the buffer; no room for the buffer
// is runtime error 203, before the file is touched. A file that cannot be created leaves the DOS
// error number in Status.
void CreateOutput(BufferedOutput& output, std::string_view name, uint16_t buffer_size);
// Copies bytes into the buffer; each time it is full and more bytes are to come, it goes to the
// file in one transfer.
void WriteOutput(BufferedOutput& output, support::FarPtr bytes, uint16_t count);
void WriteOutput(BufferedOutput& output, const void* bytes, uint16_t count);
// Writes out what is left, closes the file and frees the buffer.
void FinishOutput(BufferedOutput& output);

} // namespace encoder
