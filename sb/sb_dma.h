// Making the card play: the playback buffer's size, the 8237 DMA programming, the DSP's output
// rate, and the looping transfer whose DSP block is half the buffer, so that the card
// interrupts once per half.
#pragma once

#include "support/machine.h"

#include <cstdint>

namespace sb {

struct ChannelState {
    uint32_t Rate;
    bool Stereo;
    bool Bits16;
};

inline constexpr uint8_t kChannelRecords = 20;
// The card plays one stream: rates and stops go by this record.
inline constexpr uint8_t CurrentChannel = 0;

// Flags of SbStartPlayback.
inline constexpr uint16_t kStereoFlag = 0x0001;
inline constexpr uint16_t kBits16Flag = 0x0002;

// The sizes SbSetBufferSize takes.
inline constexpr uint16_t kSmallestDmaBuffer = 256;
inline constexpr uint16_t kLargestDmaBuffer = 16107;

// What was last started on each channel; kept after output stops, for SbStopOutput.
extern ChannelState ChannelRecord[kChannelRecords];
// Set while a high-speed transfer may run: such a DSP takes no command but a reset.
extern bool HighSpeed;
// The bytes asked for DmaBuffer's heap block, at least DmaBufferSize.
extern uint32_t DmaBlockBytes;

// True when DmaBuffer was replaced by a block of at least `size` bytes. A refusal (a size
// outside 256 to 16107, or output running) changes nothing; when no new block can be had, the
// driver takes back a block of the old size, so DmaBuffer is never left on freed memory.
bool SbSetBufferSize(uint16_t size);

// Starts looping output of the first `length` bytes of `buffer` with an interrupt after each
// half. Does nothing before a successful SbInit or on a channel other than CurrentChannel.
void SbStartPlayback(uint8_t channel, support::FarPtr buffer, uint16_t length, uint16_t rate,
                     uint16_t flags);

void SbSetRate(uint16_t rate);
void ProgramDma(uint8_t channel, support::FarPtr buffer, uint16_t count, bool auto_initialise);
void SbPlayOneShot(support::FarPtr buffer, uint16_t length);
// Masks the channel at its controller, so it no longer answers the card's requests.
void MaskDmaChannel(uint8_t channel);

// A heap block of `bytes` (at most 64 KiB) that lies within one 64 KiB physical page, as the
// DMA controller needs: it cannot carry an address into the page register. False, with `block`
// null, when none can be had.
bool AllocateDmaBlock(support::FarPtr& block, uint32_t bytes);

void ResetDmaState();

} // namespace sb
