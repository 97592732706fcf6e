// The AT's DMA subsystem: two 8237A controllers and the page registers at 80h-8Fh.
//
// From the IBM PC AT Technical Reference: the first controller (ports 00h-0Fh) serves channels
// 0-3 with byte transfers; the second (ports C0h-DFh, its register n at C0h + 2n, since its A0
// line is wired to SA1, so each odd port aliases the even one below it) serves channels 4-7 with
// word transfers, and its channel 4 carries the first controller's requests in cascade. The page
// registers (a 74LS612 holding 16 bytes, all readable) supply address bits 23-16: channel 0
// 87h, 1 83h, 2 81h, 3 82h, 4 8Fh, 5 8Bh, 6 89h, 7 8Ah; the other bytes are plain storage (80h
// is where the BIOS writes its POST codes). A byte channel addresses page << 16 | address and a
// word channel (page & FEh) << 16 | address << 1, so neither carries into the page: a transfer
// wraps inside its 64 KiB (byte) or 128 KiB (word) block. Addresses beyond the 1 MiB that this
// machine has read FFh and swallow writes, as an empty bus does.
//
// Power-on: the chips come up master-cleared, and the board then does what the BIOS POST does,
// putting channel 4 in cascade mode and unmasking it. A program that masks channel 4 (or
// master-clears the second controller) therefore stops channels 0-3, as on the AT.
#pragma once

#include "pc/bus/io_bus.h"
#include "pc/chips/i8237.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace pc {

class Memory;

// What one DMA cycle gave a device.
template <typename T>
struct DmaData {
    T value = 0;
    bool terminal_count = false;
};

// What one DMA cycle that stored a device's data did.
struct DmaStored {
    bool terminal_count = false;
};

// The device side of the DMA channels, as an ISA card sees them through DREQ and DACK. Each call
// is one transfer cycle; it is empty, and changes nothing, when the channel does not transfer
// (masked, disabled, or programmed for the other direction).
class DmaChannels {
  public:
    virtual ~DmaChannels() = default;
    // Memory to device ("read" transfers): channels 0-3 give bytes, 5-7 words.
    virtual std::optional<DmaData<uint8_t>> ReadByteForDevice(int channel) = 0;
    virtual std::optional<DmaData<uint16_t>> ReadWordForDevice(int channel) = 0;
    // Device to memory ("write" transfers).
    virtual std::optional<DmaStored> WriteByteFromDevice(int channel, uint8_t value) = 0;
    virtual std::optional<DmaStored> WriteWordFromDevice(int channel, uint16_t value) = 0;
    // Up to `most` consecutive memory-to-device cycles on byte channel `channel`, their bytes
    // into `out`: what as many ReadByteForDevice calls would give, up to the first that gives
    // nothing. Returns the cycles made.
    virtual size_t ReadBytesForDevice(int channel, uint8_t* out, size_t most) {
        size_t made = 0;
        while (made < most) {
            std::optional<DmaData<uint8_t>> data = ReadByteForDevice(channel);
            if (!data)
                break;
            out[made++] = data->value;
        }
        return made;
    }
};

class DmaControllers : public PortDevice, public DmaChannels {
  public:
    static constexpr uint16_t kFirstPorts = 0x00;
    static constexpr uint16_t kPagePorts = 0x80;
    static constexpr uint16_t kSecondPorts = 0xC0;

    explicit DmaControllers(Memory& memory);

    // Claims 00h-0Fh, 80h-8Fh and C0h-DFh.
    void ClaimPorts(IoBus& bus);

    // Called before every port access to the controllers and page registers, and again after
    // every write, so a device that moves its data lazily can first catch up to now under the
    // old programming and then retry a channel that was just unmasked.
    void set_device_sync(std::function<void()> sync) { device_sync_ = std::move(sync); }

    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    std::optional<DmaData<uint8_t>> ReadByteForDevice(int channel) override;
    std::optional<DmaData<uint16_t>> ReadWordForDevice(int channel) override;
    std::optional<DmaStored> WriteByteFromDevice(int channel, uint8_t value) override;
    std::optional<DmaStored> WriteWordFromDevice(int channel, uint16_t value) override;
    // In runs up to the next terminal count or 64 KiB boundary, each moved in one step.
    size_t ReadBytesForDevice(int channel, uint8_t* out, size_t most) override;

    // A device's DREQ line, for the status registers' request bits.
    void set_request_line(int channel, bool asserted);

    const I8237& controller(int channel) const { return channel < 4 ? first_ : second_; }
    uint8_t page(int channel) const;
    // Whether `bytes` from linear address `linear` reach into the block that `channel` addresses
    // (its 64 KiB page, or 128 KiB for a word channel): all it can ever transfer from.
    bool BlockOverlaps(int channel, uint32_t linear, uint32_t bytes) const;

  private:
    // One cycle of a system channel; empty for channel 4, and for channels 0-3 while the second
    // controller's channel 4 does not pass the first controller's requests on.
    std::optional<I8237::Cycle> RunCycle(int channel, I8237::Direction direction);
    uint32_t ByteAddress(int channel, uint16_t address) const;
    uint32_t WordAddress(int channel, uint16_t address) const;
    uint8_t ReadMemory(uint32_t address) const;
    void WriteMemory(uint32_t address, uint8_t value);
    void Sync() const;

    Memory& memory_;
    I8237 first_;
    I8237 second_;
    std::array<uint8_t, 16> pages_{};
    std::function<void()> device_sync_;
};

} // namespace pc
