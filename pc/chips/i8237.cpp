/*
 * Tracks the registers of a four-channel DMA controller and works out the address of each cycle.
 * Software programs it through Read and Write, where one flip-flop shared by all channels picks
 * the low or high byte. The board then calls Transfer or TransferRun, which check with Transfers
 * that the channel may run, step its address and count, and finish through ReachTerminalCount.
 */
#include "pc/chips/i8237.h"

#include <algorithm>

#include <cassert>

namespace pc {

I8237::I8237() {
    MasterClear();
}

// Returns the state from before the toggle. Reads and writes of any channel step the same
// flip-flop, so an odd number of accesses shifts the byte order of those that follow until it is
// cleared.
bool I8237::NextByteIsHigh() {
    bool high = flip_flop_high_;
    flip_flop_high_ = !flip_flop_high_;
    return high;
}

void I8237::MasterClear() {
    command_ = 0;
    terminal_count_ = 0;
    // Only software requests are cleared; request_line_ follows the devices' pins and stays as it
    // is.
    request_ = 0;
    flip_flop_high_ = false;
    mask_ = 0x0F;
}

uint8_t I8237::Read(uint8_t reg) {
    reg &= 0x0F;
    if (reg < 8) {
        // Bits 2-1 pick the channel and bit 0 the count: register 5 is channel 2's count. The
        // value is not latched, so a transfer between the two byte reads shows in the second.
        const Channel& channel = channels_[reg >> 1];
        uint16_t value = (reg & 1) ? channel.current_count : channel.current_address;
        return static_cast<uint8_t>(NextByteIsHigh() ? value >> 8 : value);
    }
    switch (static_cast<Register>(reg)) {
    case Register::Status: {
        // Terminal counts fill the low nibble and requests the high one: channel 1 finished with
        // channel 2 requesting reads 42h.
        uint8_t status = static_cast<uint8_t>(terminal_count_ | ((request_ | request_line_) << 4));
        terminal_count_ = 0;
        return status;
    }
    case Register::Temporary:
        // Only memory-to-memory transfers load it, and they are not modelled.
        return 0;
    default:
        return 0xFF;
    }
}

void I8237::Write(uint8_t reg, uint8_t value) {
    reg &= 0x0F;
    if (reg < 8) {
        Channel& channel = channels_[reg >> 1];
        uint16_t& base = (reg & 1) ? channel.base_count : channel.base_address;
        uint16_t& current = (reg & 1) ? channel.current_count : channel.current_address;
        if (NextByteIsHigh())
            base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
        else
            base = static_cast<uint16_t>((base & 0xFF00) | value);
        // The whole base is copied after each byte, not just the half written: with base 1234h and
        // current 1240h, writing low byte 00h leaves both at 1200h.
        current = base;
        return;
    }
    int channel = value & 3;
    switch (static_cast<Register>(reg)) {
    case Register::Command:
        command_ = value;
        break;
    case Register::Request:
        if (value & 4)
            request_ |= static_cast<uint8_t>(1 << channel);
        else
            request_ &= static_cast<uint8_t>(~(1 << channel));
        break;
    case Register::SingleMask:
        if (value & 4)
            mask_ |= static_cast<uint8_t>(1 << channel);
        else
            mask_ &= static_cast<uint8_t>(~(1 << channel));
        break;
    case Register::Mode:
        // The byte is stored whole, channel bits included, so users of the mode shift or mask out
        // the field they need.
        channels_[channel].mode = value;
        break;
    case Register::ClearFlipFlop:
        flip_flop_high_ = false;
        break;
    case Register::MasterClear:
        MasterClear();
        break;
    case Register::ClearMask:
        mask_ = 0;
        break;
    case Register::AllMask:
        mask_ = value & 0x0F;
        break;
    default:
        break;
    }
}

// Request bits play no part, as the call itself stands for the request. Mode 49h, for example, is
// single mode with type 2, so it passes for MemoryToDevice only.
bool I8237::Transfers(int channel_number, Direction direction) const {
    assert(channel_number >= 0 && channel_number < kChannels);
    if ((command_ & kCommandDisable) || masked(channel_number))
        return false;
    const Channel& channel = channels_[channel_number];
    auto type = static_cast<TransferType>((channel.mode >> 2) & 3);
    auto select = static_cast<ModeSelect>(channel.mode >> 6);
    TransferType wanted =
        direction == Direction::MemoryToDevice ? TransferType::Read : TransferType::Write;
    return select != ModeSelect::Cascade && type == wanted;
}

// Must run after the address and count have been stepped, because auto-initialise overwrites both.
void I8237::ReachTerminalCount(int channel_number) {
    Channel& channel = channels_[channel_number];
    terminal_count_ |= static_cast<uint8_t>(1 << channel_number);
    request_ &= static_cast<uint8_t>(~(1 << channel_number));
    if (channel.mode & kModeAutoInitialise) {
        channel.current_address = channel.base_address;
        channel.current_count = channel.base_count;
    } else {
        mask_ |= static_cast<uint8_t>(1 << channel_number);
    }
}

std::optional<I8237::Cycle> I8237::Transfer(int channel_number, Direction direction) {
    if (!Transfers(channel_number, direction))
        return std::nullopt;
    Channel& channel = channels_[channel_number];
    Cycle cycle{channel.current_address, false};
    int step = (channel.mode & kModeDecrement) ? -1 : 1;
    channel.current_address = static_cast<uint16_t>(channel.current_address + step);
    // Tests the count before the decrement, so a count of 2 gives three cycles and the third finds
    // 0.
    if (channel.current_count-- == 0) {
        cycle.terminal_count = true;
        ReachTerminalCount(channel_number);
    }
    return cycle;
}

int I8237::TransferRun(int channel_number, Direction direction, int most, uint16_t* first_address) {
    if (most <= 0 || !Transfers(channel_number, direction))
        return 0;
    Channel& channel = channels_[channel_number];
    // A descending run cannot be described by a first address and upwards, so it goes one cycle at
    // a time.
    if (channel.mode & kModeDecrement) {
        *first_address = Transfer(channel_number, direction)->address;
        return 1;
    }
    // Both limits can be 10000h, one more than 16 bits hold, hence the 32-bit arithmetic.
    const uint32_t to_wrap = 0x10000u - channel.current_address;
    const uint32_t to_terminal_count = static_cast<uint32_t>(channel.current_count) + 1;
    // With address FFF0h, count 00FFh and most 512, the limits are 512, 16 and 256, so 16 cycles
    // are made; the next call starts at 0000h with count 00EFh.
    const uint32_t cycles = std::min({static_cast<uint32_t>(most), to_wrap, to_terminal_count});
    *first_address = channel.current_address;
    channel.current_address = static_cast<uint16_t>(channel.current_address + cycles);
    // A run to terminal count subtracts count + 1 and leaves FFFFh, the same as single cycles do.
    channel.current_count = static_cast<uint16_t>(channel.current_count - cycles);
    if (cycles == to_terminal_count)
        ReachTerminalCount(channel_number);
    return static_cast<int>(cycles);
}

void I8237::set_request_line(int channel, bool asserted) {
    assert(channel >= 0 && channel < kChannels);
    if (asserted)
        request_line_ |= static_cast<uint8_t>(1 << channel);
    else
        request_line_ &= static_cast<uint8_t>(~(1 << channel));
}

bool I8237::IsCascadeOpen(int channel) const {
    return !(command_ & kCommandDisable) && !masked(channel) &&
           static_cast<ModeSelect>(channels_[channel].mode >> 6) == ModeSelect::Cascade;
}

} // namespace pc
