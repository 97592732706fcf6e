/*
 * Joins two I8237 controllers and their page registers into one set of eight DMA channels. Port
 * accesses program the controllers and pages; a device then asks for a byte or word, the
 * controller yields a 16-bit address, and the page register supplies the upper bits to reach
 * memory. Channels 0 to 3 move bytes through the first controller, 5 to 7 move words through the
 * second, and channel 4 is the cascade that links them.
 */
#include "pc/board/dma_controllers.h"

#include "pc/bus/memory.h"

#include <algorithm>
#include <cassert>

namespace pc {

namespace {

// Offset of each channel's page register from 80h.
constexpr std::array<uint8_t, 8> kPageOffset = {0x7, 0x3, 0x1, 0x2, 0xF, 0xB, 0x9, 0xA};

constexpr uint8_t kCascadeModeChannel0 = 0xC0;
constexpr uint8_t kUnmaskChannel0 = 0x00;

} // namespace

DmaControllers::DmaControllers(Memory& memory) : memory_(memory) {
    // Opens the cascade from the start; while it is closed, RunCycle and ReadBytesForDevice give
    // nothing on channels 0 to 3.
    second_.Write(static_cast<uint8_t>(I8237::Register::Mode), kCascadeModeChannel0);
    second_.Write(static_cast<uint8_t>(I8237::Register::SingleMask), kUnmaskChannel0);
}

void DmaControllers::ClaimPorts(IoBus& bus) {
    bus.Claim(kFirstPorts, 16, this);
    bus.Claim(kPagePorts, 16, this);
    bus.Claim(kSecondPorts, 32, this);
}

// The callback is optional: with none set, port accesses go straight to the registers.
void DmaControllers::Sync() const {
    if (device_sync_)
        device_sync_();
}

uint8_t DmaControllers::ReadByte(uint16_t port) {
    Sync();
    // The second controller's registers lie two ports apart, so the offset is halved: offsets 6
    // and 7 both reach register 3.
    if (port >= kSecondPorts && port < kSecondPorts + 32)
        return second_.Read(static_cast<uint8_t>((port - kSecondPorts) >> 1));
    if (port >= kPagePorts && port < kPagePorts + 16)
        return pages_[port - kPagePorts];
    return first_.Read(static_cast<uint8_t>(port - kFirstPorts));
}

void DmaControllers::WriteByte(uint16_t port, uint8_t value) {
    // Syncing before the write lets transfers already due use the old registers; the second sync,
    // after it, lets the device act on the new ones.
    Sync();
    if (port >= kSecondPorts && port < kSecondPorts + 32)
        second_.Write(static_cast<uint8_t>((port - kSecondPorts) >> 1), value);
    else if (port >= kPagePorts && port < kPagePorts + 16)
        pages_[port - kPagePorts] = value;
    else
        first_.Write(static_cast<uint8_t>(port - kFirstPorts), value);
    Sync();
}

uint8_t DmaControllers::page(int channel) const {
    assert(channel >= 0 && channel < 8);
    return pages_[kPageOffset[channel]];
}

// Tests the whole 64 KiB or 128 KiB the page register selects, not the programmed count, so it may
// say yes for bytes no transfer will touch. Both ranges exclude their end: with page 1 on channel
// 1, two bytes at 0FFFFh overlap, one byte there does not.
bool DmaControllers::BlockOverlaps(int channel, uint32_t linear, uint32_t bytes) const {
    if (channel < 0 || channel >= 8 || channel == 4)
        return false;
    const uint32_t first = channel < 4 ? ByteAddress(channel, 0) : WordAddress(channel, 0);
    const uint32_t size = channel < 4 ? 0x10000u : 0x20000u;
    return linear < first + size && first < linear + bytes;
}

void DmaControllers::set_request_line(int channel, bool asserted) {
    assert(channel >= 0 && channel < 8);
    (channel < 4 ? first_ : second_).set_request_line(channel & 3, asserted);
}

// Empty when no cycle can run, and callers then leave memory alone. Channels 0 to 3 also need the
// cascade open; 5 to 7 do not pass through it.
std::optional<I8237::Cycle> DmaControllers::RunCycle(int channel, I8237::Direction direction) {
    assert(channel >= 0 && channel < 8);
    if (channel == 4)
        return std::nullopt;
    if (channel < 4)
        return second_.IsCascadeOpen(0) ? first_.Transfer(channel, direction) : std::nullopt;
    return second_.Transfer(channel - 4, direction);
}

uint32_t DmaControllers::ByteAddress(int channel, uint16_t address) const {
    return static_cast<uint32_t>(page(channel)) << 16 | address;
}

// The address counts words, so it is doubled and bit 0 of the page is dropped to make room: page 3
// with address 8000h gives 30000h.
uint32_t DmaControllers::WordAddress(int channel, uint16_t address) const {
    return static_cast<uint32_t>(page(channel) & 0xFE) << 16 | static_cast<uint32_t>(address) << 1;
}

// A page register can point past the end of memory; such reads give FFh, and WriteMemory drops
// such writes.
uint8_t DmaControllers::ReadMemory(uint32_t address) const {
    return address < Memory::kSize ? memory_.Read8(address) : 0xFF;
}

void DmaControllers::WriteMemory(uint32_t address, uint8_t value) {
    if (address < Memory::kSize)
        memory_.Write8(address, value);
}

std::optional<DmaData<uint8_t>> DmaControllers::ReadByteForDevice(int channel) {
    assert(channel >= 0 && channel < 4);
    auto cycle = RunCycle(channel, I8237::Direction::MemoryToDevice);
    if (!cycle)
        return std::nullopt;
    return DmaData<uint8_t>{ReadMemory(ByteAddress(channel, cycle->address)),
                            cycle->terminal_count};
}

// Fetches in runs rather than one cycle at a time, and returns how many bytes it got, which may be
// fewer than `most`. The cascade is tested again before each run.
size_t DmaControllers::ReadBytesForDevice(int channel, uint8_t* out, size_t most) {
    assert(channel >= 0 && channel < 4);
    size_t made = 0;
    while (made < most && second_.IsCascadeOpen(0)) {
        uint16_t first = 0;
        int limit = static_cast<int>(std::min<size_t>(most - made, 0x10000));
        int cycles = first_.TransferRun(channel, I8237::Direction::MemoryToDevice, limit, &first);
        // Without this exit a channel with nothing to give would keep the loop going for ever.
        if (cycles == 0)
            break;
        // The run does not wrap its 16-bit address, so its bytes lie in one 64 KiB page.
        const uint32_t base = ByteAddress(channel, first);
        for (int k = 0; k < cycles; ++k)
            out[made + k] = ReadMemory(base + k);
        made += cycles;
    }
    return made;
}

std::optional<DmaData<uint16_t>> DmaControllers::ReadWordForDevice(int channel) {
    assert(channel > 4 && channel < 8);
    auto cycle = RunCycle(channel, I8237::Direction::MemoryToDevice);
    if (!cycle)
        return std::nullopt;
    uint32_t address = WordAddress(channel, cycle->address);
    // Low byte first. WordAddress is always even, so the high byte is at the next address in the
    // same block.
    auto value = static_cast<uint16_t>(ReadMemory(address) | ReadMemory(address + 1) << 8);
    return DmaData<uint16_t>{value, cycle->terminal_count};
}

std::optional<DmaStored> DmaControllers::WriteByteFromDevice(int channel, uint8_t value) {
    assert(channel >= 0 && channel < 4);
    auto cycle = RunCycle(channel, I8237::Direction::DeviceToMemory);
    if (!cycle)
        return std::nullopt;
    WriteMemory(ByteAddress(channel, cycle->address), value);
    return DmaStored{cycle->terminal_count};
}

std::optional<DmaStored> DmaControllers::WriteWordFromDevice(int channel, uint16_t value) {
    assert(channel > 4 && channel < 8);
    auto cycle = RunCycle(channel, I8237::Direction::DeviceToMemory);
    if (!cycle)
        return std::nullopt;
    uint32_t address = WordAddress(channel, cycle->address);
    WriteMemory(address, static_cast<uint8_t>(value));
    WriteMemory(address + 1, static_cast<uint8_t>(value >> 8));
    return DmaStored{cycle->terminal_count};
}

} // namespace pc
