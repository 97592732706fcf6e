/*
 * Presents one movie chunk per call: its audio goes to one half of the DMA buffer and its frame to
 * the screen. ChunkCounter selects the chunk within the ring's tail segment, and the segment is
 * released after its last chunk. The colour and mono entry points share Present and differ only in
 * how they copy the frame.
 */
#include "player/chunk_presenter.h"

#include "movie/movie_format.h"
#include "player/disk_reader.h"
#include "player/playback_values.h"
#include "player/segment_ring.h"
#include "sb/sb_state.h"
#include "support/machine.h"

namespace player {

volatile uint16_t ChunkCounter = 0;

namespace {

// Multiplying by 0x0101 puts the byte in both halves of the word.
constexpr uint16_t kSilenceWord = movie::kSilenceByte * 0x0101;
constexpr uint8_t kMonoRows = 25;
constexpr uint8_t kMonoFrameColumns = 40;
constexpr uint16_t kMonoRowBytes = 160;
// The 40 frame columns sit in the middle of the 80-column screen, from column 20.
constexpr uint16_t kMonoLeftMargin = 40;
constexpr uint8_t kMonoCellsPerPass = 4;

// HalfToggle 1 selects the first half of the buffer, any other value the second.
support::FarPtr AudioDestination() {
    return sb::HalfToggle == 1 ? sb::DmaBuffer : sb::DmaBuffer + Values.AudioChunkSize;
}

// The chunk to present: chunk (ChunkCounter AND ChunkMask) of the segment at Tail.
support::FarPtr CurrentChunk() {
    // The mask acts as a remainder when it is one less than a power of two: with a mask of 3,
    // counter 6 selects chunk 2.
    uint16_t index = static_cast<uint16_t>(ChunkCounter & Values.ChunkMask);
    return Ring->Segments[Ring->Tail] + static_cast<uint16_t>(index * Values.ChunkStride);
}

void CopyAudio(support::FarPtr destination, support::FarPtr chunk) {
    support::FarPtr audio = chunk + movie::kFrameSize;
    uint16_t size = Values.AudioChunkSize;
    // The count is in words, so an odd size leaves one byte over: 735 bytes are 367 words and then
    // the byte at 734.
    support::MoveWords(destination, audio, static_cast<uint16_t>(size / 2));
    if (size & 1)
        support::MoveBytes(destination + static_cast<uint16_t>(size - 1),
                           audio + static_cast<uint16_t>(size - 1), 1);
}

void FillSilence(support::FarPtr destination) {
    uint16_t size = Values.AudioChunkSize;
    support::FillWords(destination, kSilenceWord, static_cast<uint16_t>(size / 2));
    if (size & 1)
        support::FillBytes(destination + static_cast<uint16_t>(size - 1), movie::kSilenceByte, 1);
}

void CopyFrameColour(support::FarPtr chunk) {
    support::MoveWords(Values.ScreenBase, chunk, movie::kFrameSize / 2);
}

// Character bytes only: the screen's attributes keep the reverse-video fill of the display
// setup, which is what makes the text readable on a monochrome monitor.
void CopyFrameMono(support::FarPtr chunk) {
    for (uint8_t row = 0; row < kMonoRows; ++row) {
        support::FarPtr from = chunk + static_cast<uint16_t>(row * movie::kFrameColumns * 2);
        support::FarPtr to =
            Values.ScreenBase + static_cast<uint16_t>(kMonoLeftMargin + row * kMonoRowBytes);
        // Each pass copies four cells, touching even offsets only; the column count must stay a
        // multiple of four.
        for (uint8_t cell = 0; cell < kMonoFrameColumns; cell += kMonoCellsPerPass) {
            uint16_t at = static_cast<uint16_t>(cell * 2);
            support::PokeByte(to + at, support::PeekByte(from + at));
            support::PokeByte(to + (at + 2), support::PeekByte(from + (at + 2)));
            support::PokeByte(to + (at + 4), support::PeekByte(from + (at + 4)));
            support::PokeByte(to + (at + 6), support::PeekByte(from + (at + 6)));
        }
    }
}

void Present(void (*copy_frame)(support::FarPtr)) {
    support::FarPtr audio_destination;
    if (!Values.QuietMode)
        audio_destination = AudioDestination();
    // When not playing, the screen and the counter stay as they are, and silence replaces the old
    // sound in the buffer.
    if (Playing) {
        uint8_t index = static_cast<uint8_t>(ChunkCounter & Values.ChunkMask);
        support::FarPtr chunk = CurrentChunk();
        if (!Values.QuietMode)
            CopyAudio(audio_destination, chunk);
        copy_frame(chunk);
        // Must follow both copies, because advancing the tail gives up the segment that `chunk`
        // points into.
        if (index == Values.ChunkMask)
            Ring->AdvanceTail();
        ChunkCounter = static_cast<uint16_t>(ChunkCounter + 1);
    } else if (!Values.QuietMode) {
        FillSilence(audio_destination);
    }
    // XOR with 3 swaps 1 and 2. It happens on every call, even in quiet mode or when not playing,
    // so the halves keep alternating.
    sb::HalfToggle = static_cast<uint8_t>(sb::HalfToggle ^ 3);
}

} // namespace

void PresentChunk() {
    Present(CopyFrameColour);
}

void PresentChunkMono() {
    Present(CopyFrameMono);
}

// Starts again at the first chunk of a segment; the ring's tail is not moved.
void ResetChunkPresenter() {
    ChunkCounter = 0;
}

} // namespace player
