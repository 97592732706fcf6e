#include "encoder/buffered_output.h"

#include "support/dos.h"
#include "support/heap.h"
#include "support/runtime_error.h"

#include <algorithm>

namespace encoder {

namespace {

// A transfer that writes fewer bytes than asked is how DOS reports a full disk.
void WriteBuffer(BufferedOutput& output) {
    const support::DosResult result = support::DosWrite(output.Handle, output.Buffer, output.Used);
    if (!result.ok() || result.value != output.Used) {
        output.Status = support::kDiskWriteError;
    }
    output.Used = 0;
}

// Fills the buffer through `copy(destination, bytes_done, count)`, which moves one piece.
template <typename CopyPiece>
void Gather(BufferedOutput& output, uint16_t count, CopyPiece copy) {
    uint16_t done = 0;
    while (output.Status == 0 && done < count) {
        if (output.Used == output.BufferSize) {
            WriteBuffer(output);
            continue;
        }
        const uint16_t piece = std::min<uint16_t>(
            count - done, static_cast<uint16_t>(output.BufferSize - output.Used));
        copy(output.Buffer + output.Used, done, piece);
        output.Used = static_cast<uint16_t>(output.Used + piece);
        done = static_cast<uint16_t>(done + piece);
    }
}

} // namespace

void CreateOutput(BufferedOutput& output, std::string_view name, uint16_t buffer_size) {
    output = BufferedOutput{};
    output.Buffer = support::GetMem(buffer_size);
    output.BufferSize = buffer_size;
    const support::DosResult result = support::DosCreate(name);
    if (result.ok()) {
        output.Handle = result.value;
        output.FileOpen = true;
    } else {
        output.Status = result.error;
    }
}

void WriteOutput(BufferedOutput& output, support::FarPtr bytes, uint16_t count) {
    Gather(output, count, [bytes](support::FarPtr destination, uint16_t done, uint16_t piece) {
        support::MoveBytes(destination, bytes + done, piece);
    });
}

void WriteOutput(BufferedOutput& output, const void* bytes, uint16_t count) {
    const auto* source = static_cast<const uint8_t*>(bytes);
    Gather(output, count, [source](support::FarPtr destination, uint16_t done, uint16_t piece) {
        support::CopyToFar(destination, source + done, piece);
    });
}

void FinishOutput(BufferedOutput& output) {
    // A write of 0 bytes would cut the file at its position: only a real remainder is written.
    if (output.Status == 0 && output.Used != 0) {
        WriteBuffer(output);
    }
    if (output.FileOpen) {
        // DOS writes out its own buffers on close, so a close can fail for a full disk too.
        if (!support::DosClose(output.Handle).ok() && output.Status == 0) {
            output.Status = support::kDiskWriteError;
        }
        output.FileOpen = false;
    }
    if (!output.Buffer.IsNull()) {
        support::FreeMem(output.Buffer, output.BufferSize);
        output.Buffer = support::FarPtr{};
    }
}

} // namespace encoder
