#include "encoder/mux_chunks.h"

#include "encoder/buffered_output.h"
#include "encoder/dialogue.h"
#include "encoder/encoder_state.h"
#include "support/console.h"
#include "support/dos.h"
#include "support/exit_chain.h"
#include "support/heap.h"
#include "support/runtime_error.h"
#include "support/text_io.h"

namespace encoder {

namespace {

// Both inputs are opened for reading and writing although they are only read, so a file that
// may not be written cannot be opened either (runtime error 5).
uint16_t OpenInput(std::string_view name) {
    const support::DosResult result =
        support::DosOpen(DosFileName(name), support::OpenAccess::ReadWrite);
    if (!result.ok()) {
        support::RunError(static_cast<uint8_t>(result.error));
    }
    return result.value;
}

// A movie file that could not be created or completely written is no success: the error takes
// the place of the summary. What reached the disk is kept: it is a run of whole loads that the
// player can show, and on a full disk its size tells the user how far the movie got.
[[noreturn]] void StopOnOutputFailure(uint16_t status) {
    support::WriteText("\r");
    support::RunError(static_cast<uint8_t>(status));
}

// Appends the chunk of one frame: its dump, then the next ChunkSize bytes of audio, completed
// with silence when the audio runs short. Gives the number of audio bytes that were there.
uint16_t AppendChunk(BufferedOutput& output, uint16_t audio, uint16_t frame) {
    const uint16_t chunk_size = Encoder.Header.ChunkSize;
    const std::string frame_file_name =
        (Encoder.BaseName + support::IntToText(frame) + ".dmp").substr(0, kTextLength);
    const uint16_t dump = OpenInput(frame_file_name);
    const support::DosResult frame_read =
        support::DosRead(dump, Encoder.WorkBuffer, Encoder.FrameSize);
    if (!frame_read.ok()) {
        support::RunError(static_cast<uint8_t>(frame_read.error));
    }
    if (frame_read.value != Encoder.FrameSize) {
        support::RunError(support::kDiskReadError);
    }
    WriteOutput(output, Encoder.WorkBuffer, Encoder.FrameSize);

    support::FillBytes(Encoder.WorkBuffer, movie::kSilenceByte, chunk_size);
    const support::DosResult audio_read = support::DosRead(audio, Encoder.WorkBuffer, chunk_size);
    if (!audio_read.ok()) {
        support::RunError(static_cast<uint8_t>(audio_read.error));
    }
    WriteOutput(output, Encoder.WorkBuffer, chunk_size);
    ++Encoder.ChunksWritten;
    support::DosClose(dump);
    return audio_read.value;
}

} // namespace

void MuxChunks() {
    const uint16_t audio = OpenInput(Encoder.AudioFileName);
    BufferedOutput output;
    CreateOutput(output, DosFileName(Encoder.OutputFileName), kMuxBufferSize);
    const movie::HeaderBytes header = movie::EncodeHeader(Encoder.Header);
    WriteOutput(output, header.data(), movie::kHeaderSize);

    Encoder.ChunksWritten = 0;
    // Once the movie file has failed nothing more can reach it, so the loop ends there. The
    // count stops at EndFrame without wrapping, also when that is 65535.
    if (output.Status == 0 && Encoder.StartFrame <= Encoder.EndFrame) {
        for (uint16_t frame = Encoder.StartFrame;; ++frame) {
            const uint16_t audio_bytes = AppendChunk(output, audio, frame);
            if (output.Status != 0) {
                break;
            }
            if (audio_bytes != Encoder.Header.ChunkSize) {
                support::WriteLine("Ran out of audio data;");
                if (frame == Encoder.EndFrame) {
                    support::WriteLine("we're on the last frame, so this is ok.");
                } else {
                    support::WriteLine("we're on frame " + support::IntToText(frame) +
                                       " so something is wrong.");
                }
                break;
            }
            if ((frame & 0x0F) == 0) {
                support::WriteText("\r" + support::IntToText(frame));
            }
            if (frame == Encoder.EndFrame) {
                break;
            }
        }
    }

    support::DosClose(audio);
    FinishOutput(output);
    if (output.Status != 0) {
        StopOnOutputFailure(output.Status);
    }
    support::WriteLine("\r" + support::IntToText(Encoder.ChunksWritten) +
                       " A/V chunks written to " + Encoder.OutputFileName);
}

void ResetKesmux() {
    support::ResetExitChain();
    support::ResetStandardInput();
    ResetEncoder();
    ResetDialogueInput();
}

void KesmuxMain() {
    ResetKesmux();
    Encoder.WorkBuffer = support::GetMem(kMuxBufferSize);
    Encoder.FrameSize = static_cast<uint16_t>(Encoder.Header.Rows * Encoder.Header.Columns * 2);
    RunDialogue();
    MuxChunks();
}

} // namespace encoder
