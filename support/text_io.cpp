/*
 * Sends output straight to DOS and serves input byte by byte from a buffer that is refilled once
 * position reaches length. A failed read, an empty read or a 1Ah byte sets ended, which holds
 * until ResetStandardInput.
 */
#include "support/text_io.h"

#include "support/dos.h"
#include "support/machine.h"

#include <string>

namespace support {
namespace {

// Standard input is read a line at a time into a buffer in the data segment, as the runtime's
// text files are.
constexpr uint16_t kInputBufferOffset = 0x0200;
constexpr uint16_t kInputBufferSize = 128;

struct InputState {
    uint8_t buffer[kInputBufferSize];
    uint16_t length = 0;
    uint16_t position = 0;
    bool ended = false;
} Input;

} // namespace

void ResetStandardInput() {
    Input = InputState{};
}

void WriteText(std::string_view text) {
    DosWriteText(kStandardOutput, text);
}

void WriteLine(std::string_view text) {
    std::string line(text);
    // Joined first, so text and line end go out in one DOS write.
    line += "\r\n";
    DosWriteText(kStandardOutput, line);
}

bool ReadInputByte(uint8_t& byte) {
    if (Input.ended)
        return false;
    if (Input.position == Input.length) {
        // DOS fills far memory, so bytes land here and are then copied out. Offset 0x200 lies just
        // past the 512-byte area used for names.
        FarPtr buffer = ServiceBuffer() + kInputBufferOffset;
        DosResult got = DosRead(kStandardInput, buffer, kInputBufferSize);
        if (!got.ok() || got.value == 0) {
            Input.ended = true;
            return false;
        }
        CopyFromFar(Input.buffer, buffer, got.value);
        Input.length = got.value;
        Input.position = 0;
    }
    byte = Input.buffer[Input.position++];
    if (byte == 0x1A) {
        Input.ended = true;
        return false;
    }
    return true;
}

} // namespace support
