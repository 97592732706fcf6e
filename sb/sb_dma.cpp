#include "sb/sb_dma.h"

#include "sb/sb_dsp.h"
#include "sb/sb_mixer.h"
#include "sb/sb_state.h"
#include "support/heap.h"

#include <algorithm>

namespace sb {

ChannelState ChannelRecord[kChannelRecords]{};
bool HighSpeed = false;
uint32_t DmaBlockBytes = kDefaultDmaBufferSize;

void ResetDmaState() {
    std::fill(std::begin(ChannelRecord), std::end(ChannelRecord), ChannelState{});
    HighSpeed = false;
    DmaBlockBytes = kDefaultDmaBufferSize;
}

namespace {

struct DmaPorts {
    uint8_t address;
    uint8_t count;
    uint8_t page;
};

constexpr DmaPorts kDmaPorts[8] = {
    {0x00, 0x01, 0x87}, {0x02, 0x03, 0x83}, {0x04, 0x05, 0x81}, {0x06, 0x07, 0x82},
    {0xC0, 0xC2, 0x88}, {0xC4, 0xC6, 0x8B}, {0xC8, 0xCA, 0x89}, {0xCC, 0xCE, 0x8A},
};

constexpr uint8_t kFirstMaskPort = 0x0A;
constexpr uint8_t kFirstModePort = 0x0B;
constexpr uint8_t kFirstFlipFlopPort = 0x0C;
constexpr uint8_t kSecondMaskPort = 0xD4;
constexpr uint8_t kSecondModePort = 0xD6;
constexpr uint8_t kSecondFlipFlopPort = 0xD8;

constexpr uint8_t kModeSingleRead = 0x48; // single transfer, memory to the card
constexpr uint8_t kModeAutoInitialise = 0x10;
constexpr uint8_t kMaskBit = 0x04;

enum DspCommand : uint8_t {
    kOutput8SingleCycle = 0x14,
    kOutput8AutoInit = 0x1C,
    kTimeConstant = 0x40,
    kOutputRate = 0x42,
    kBlockSize = 0x48,
    kHighSpeedOutputAutoInit = 0x90,
    kOutput16Fifo = 0xB6,
    kOutput8Fifo = 0xC6,
    kSpeakerOn = 0xD1,
};

constexpr uint8_t kModeStereo = 0x20;
constexpr uint8_t kSilentSample = 0x80;

// The slowest rate a time constant gives is one sample every 256 us (constant 0).
constexpr uint32_t kLargestTimeQuotient = 255;

constexpr uint16_t kHighSpeedAbove = 23000;
constexpr uint16_t kFilterOffFrom = 36000;
constexpr uint16_t kHighLowPassFrom = 18000;

// One byte at the slowest rate takes a fraction of a millisecond: a wait this long means the
// card's interrupt is not coming, and playback goes on without the silent byte's alignment.
constexpr uint8_t kSilentByteTicks = 2;

bool WithinOnePage(support::FarPtr block, uint32_t bytes) {
    uint32_t first = block.linear();
    return first >> 16 == (first + bytes - 1) >> 16;
}

void SetMixerBits(uint8_t index, uint8_t bits) {
    MixerWrite(index, static_cast<uint8_t>(MixerRead(index) | bits));
}

void ClearMixerBits(uint8_t index, uint8_t bits) {
    MixerWrite(index, static_cast<uint8_t>(MixerRead(index) & ~bits));
}

void WriteBlockLength(uint16_t units) {
    uint16_t last = static_cast<uint16_t>(units - 1);
    SbWriteDsp(static_cast<uint8_t>(last & 0xFF));
    SbWriteDsp(static_cast<uint8_t>(last >> 8));
}

// Plays one silent byte with the hook on SetIrqSeen and waits for its interrupt: it brings the
// 3.xx DSP's left/right order into step before a stereo transfer.
void AlignStereo() {
    SetMixerBits(kMixerOutputControl, kStereoBit);
    HookRoutine remembered = BlockDoneHook;
    IrqSeen = false;
    BlockDoneHook = SetIrqSeen;
    support::FarPtr silent;
    if (AllocateDmaBlock(silent, 1)) {
        support::PokeByte(silent, kSilentSample);
        SbPlayOneShot(silent, 1);
        WaitTicks(kSilentByteTicks, &IrqSeen);
        support::FreeMem(silent, 1);
    }
    BlockDoneHook = remembered;
}

} // namespace

bool AllocateDmaBlock(support::FarPtr& block, uint32_t bytes) {
    // A block that crosses a page is held while the next is tried: first fit then places the
    // next one after it, within the following page.
    constexpr int kTries = 4;
    support::FarPtr crossing[kTries];
    int held = 0;
    block = support::FarPtr{};
    bool found = false;
    while (held < kTries) {
        support::FarPtr candidate;
        if (!support::TryGetMem(candidate, bytes))
            break;
        if (WithinOnePage(candidate, bytes)) {
            block = candidate;
            found = true;
            break;
        }
        crossing[held++] = candidate;
    }
    for (int i = 0; i < held; ++i)
        support::FreeMem(crossing[i], bytes);
    return found;
}

bool SbSetBufferSize(uint16_t size) {
    if (size < kSmallestDmaBuffer || size > kLargestDmaBuffer || !OutputStopped)
        return false;
    uint32_t old_bytes = DmaBlockBytes;
    if (!DmaBuffer.IsNull())
        support::FreeMem(DmaBuffer, old_bytes);
    // The player fills and plays all `size` bytes, which may be up to 3 more than the size
    // recorded, so the block holds the size asked for.
    if (AllocateDmaBlock(DmaBuffer, size)) {
        DmaBufferSize = static_cast<uint16_t>(size & 0xFFFC);
        DmaBlockBytes = size;
        return true;
    }
    if (old_bytes != 0 && AllocateDmaBlock(DmaBuffer, old_bytes))
        return false;
    DmaBufferSize = 0;
    DmaBlockBytes = 0;
    return false;
}

void ProgramDma(uint8_t channel, support::FarPtr buffer, uint16_t count, bool auto_initialise) {
    uint32_t linear = buffer.linear();
    uint8_t page = static_cast<uint8_t>(linear >> 16);
    bool second = channel >= 4;
    uint16_t address = second ? static_cast<uint16_t>((buffer.offset >> 1) + buffer.segment * 8)
                              : static_cast<uint16_t>(linear & 0xFFFF);
    uint8_t mode = static_cast<uint8_t>(
        kModeSingleRead | (auto_initialise ? kModeAutoInitialise : 0) | (channel & 3));
    const DmaPorts& ports = kDmaPorts[channel & 7];
    uint16_t last = static_cast<uint16_t>(count - 1);

    if (second) {
        support::PortOut(kSecondMaskPort, channel);
        support::PortOut(kSecondModePort, mode);
        support::PortOut(kSecondFlipFlopPort, 0);
    } else {
        support::PortOut(kFirstMaskPort, static_cast<uint8_t>(channel + kMaskBit));
        support::PortOut(kFirstModePort, mode);
        support::PortOut(kFirstFlipFlopPort, 0);
    }
    support::PortOut(ports.address, static_cast<uint8_t>(address & 0xFF));
    support::PortOut(ports.address, static_cast<uint8_t>(address >> 8));
    support::PortOut(ports.page, page);
    support::PortOut(ports.count, static_cast<uint8_t>(last & 0xFF));
    support::PortOut(ports.count, static_cast<uint8_t>(last >> 8));
    if (second)
        support::PortOut(kSecondMaskPort, static_cast<uint8_t>(channel - 4));
    else
        support::PortOut(kFirstMaskPort, channel);
}

void MaskDmaChannel(uint8_t channel) {
    uint8_t value = static_cast<uint8_t>((channel & 3) | kMaskBit);
    support::PortOut(channel >= 4 ? kSecondMaskPort : kFirstMaskPort, value);
}

void SbSetRate(uint16_t rate) {
    if (Dsp4xx()) {
        SbWriteDsp(kOutputRate);
        SbWriteDsp(static_cast<uint8_t>(rate >> 8));
        SbWriteDsp(static_cast<uint8_t>(rate & 0xFF));
        return;
    }
    uint32_t channels = (DspVersion >= 0x0300 && ChannelRecord[CurrentChannel].Stereo) ? 2 : 1;
    uint32_t samples = static_cast<uint32_t>(rate) * channels;
    // A rate too slow for a time constant (or none at all) plays at the slowest the DSP has,
    // rather than wrapping round to a fast one or dividing by zero.
    uint32_t quotient =
        samples == 0 ? kLargestTimeQuotient : std::min(1000000 / samples, kLargestTimeQuotient);
    SbWriteDsp(kTimeConstant);
    SbWriteDsp(static_cast<uint8_t>(255 - quotient));

    if (rate >= kFilterOffFrom) {
        SetMixerBits(kMixerOutputControl, kFilterOffBit);
    } else {
        ClearMixerBits(kMixerOutputControl, kFilterOffBit);
        if (rate >= kHighLowPassFrom)
            SetMixerBits(kMixerInputControl, kHighLowPassBit);
        else
            ClearMixerBits(kMixerInputControl, kHighLowPassBit);
    }
}

void SbPlayOneShot(support::FarPtr buffer, uint16_t length) {
    ProgramDma(static_cast<uint8_t>(Dma8), buffer, length, false);
    SbWriteDsp(kOutput8SingleCycle);
    WriteBlockLength(length);
}

void SbStartPlayback(uint8_t channel, support::FarPtr buffer, uint16_t length, uint16_t rate,
                     uint16_t flags) {
    if (!Initialised || channel != CurrentChannel)
        return;
    ChannelState& record = ChannelRecord[channel];
    record.Bits16 = (flags & kBits16Flag) != 0;
    // Below 2.10 the DSP has no stereo output, not even by way of high speed.
    record.Stereo = (flags & kStereoFlag) != 0 && DspVersion >= 0x0210;
    record.Rate = rate;

    uint16_t block = static_cast<uint16_t>(length / 2);
    DmaBuffer = buffer;
    HalfToggle = 1;
    OutputStopped = false;
    HighSpeed = false;

    if (Dsp4xx()) {
        SbSetRate(rate);
        uint16_t dma = Dma8;
        if (record.Bits16) {
            block = static_cast<uint16_t>(block / 2);
            dma = Dma16;
        }
        ProgramDma(static_cast<uint8_t>(dma), buffer, static_cast<uint16_t>(block * 2), true);
        SbWriteDsp(record.Bits16 ? kOutput16Fifo : kOutput8Fifo);
        SbWriteDsp(record.Stereo ? kModeStereo : 0);
        WriteBlockLength(block);
        return;
    }

    uint8_t dma = static_cast<uint8_t>(Dma8);
    bool high_speed = DspVersion >= 0x0210 && (rate > kHighSpeedAbove || record.Stereo);
    SbWriteDsp(kSpeakerOn);
    if (high_speed) {
        HighSpeed = true;
        if (record.Stereo && DspVersion >= 0x0300)
            AlignStereo();
    }
    ProgramDma(dma, buffer, static_cast<uint16_t>(block * 2), true);
    SbSetRate(rate);
    SbWriteDsp(kBlockSize);
    WriteBlockLength(block);
    SbWriteDsp(high_speed ? kHighSpeedOutputAutoInit : kOutput8AutoInit);
}

} // namespace sb
