// One Intel 8237A DMA controller: four channels of base and current address and count, the byte
// pointer flip-flop, mode, mask, request and status registers.
//
// Behaviour from the Intel 8237A/8237A-5 datasheet: a write to an address or count register sets
// both the base and the current register, low byte first through the byte pointer flip-flop; a
// read gives the current register. The count is one less than the number of transfers: terminal
// count is the transfer in which the current count passes from 0 to FFFFh. At terminal count the
// channel's status bit is set and, with auto-initialise, the current registers reload from the
// base registers; without it the channel masks itself. Reading the status register clears its
// terminal-count bits. Master clear clears command, status, request, temporary register and the
// flip-flop and masks all four channels; it leaves modes, addresses and counts alone.
//
// The chip moves no data itself: it hands the 16-bit address of each cycle to its board, which
// adds the page register and drives memory (pc/board/dma_controllers.h). Memory-to-memory transfers
// and the priority and timing bits of the command register are not modelled; only its
// controller-disable bit is. Reads of the write-only registers (9h, Ah, Bh, Ch, Eh, Fh) are not
// decoded by the chip, so the bus floats and they read FFh.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace pc {

class I8237 {
  public:
    static constexpr int kChannels = 4;

    // Register numbers as address lines A3-A0 select them. Some numbers select one register for
    // reading and another for writing.
    enum class Register : uint8_t {
        Channel0Address = 0x0,
        Channel0Count = 0x1,
        Status = 0x8,  // read
        Command = 0x8, // write
        Request = 0x9,
        SingleMask = 0xA,
        Mode = 0xB,
        ClearFlipFlop = 0xC,
        Temporary = 0xD,   // read
        MasterClear = 0xD, // write
        ClearMask = 0xE,
        AllMask = 0xF,
    };

    // Mode register fields.
    enum class TransferType : uint8_t { Verify = 0, Write = 1, Read = 2, Illegal = 3 };
    enum class ModeSelect : uint8_t { Demand = 0, Single = 1, Block = 2, Cascade = 3 };
    static constexpr uint8_t kModeAutoInitialise = 0x10;
    static constexpr uint8_t kModeDecrement = 0x20;
    static constexpr uint8_t kCommandDisable = 0x04;

    // Which way a device moves data: a read transfer takes it from memory to the device, a write
    // transfer from the device to memory.
    enum class Direction : uint8_t { MemoryToDevice, DeviceToMemory };

    // One transfer cycle: the address it used and whether it reached terminal count.
    struct Cycle {
        uint16_t address = 0;
        bool terminal_count = false;
    };

    I8237();

    uint8_t Read(uint8_t reg);
    void Write(uint8_t reg, uint8_t value);

    // A device's DREQ answered by DACK: one cycle on `channel` in `direction`. Empty, with nothing
    // changed, when the controller is disabled or the channel is masked or not programmed for
    // that direction (verify, cascade and the illegal type move nothing a device could use).
    std::optional<Cycle> Transfer(int channel, Direction direction);

    // Up to `most` cycles on `channel` in `direction`, exactly as that many calls of Transfer
    // would make them, in one step: the run ends after the cycle that reaches terminal count and
    // before the address would wrap, so its addresses are `*first_address` upwards. Returns the
    // cycles made (0 where Transfer gives nothing); a channel that counts down makes one.
    int TransferRun(int channel, Direction direction, int most, uint16_t* first_address);

    // A device's DREQ line, seen in the status register's request bits.
    void set_request_line(int channel, bool asserted);

    // True when the channel would pass a cascaded controller's requests through: the chip is
    // enabled and the channel is unmasked and in cascade mode.
    bool IsCascadeOpen(int channel) const;

    // The registers as the chip holds them, for the board and for tests.
    uint16_t base_address(int channel) const { return channels_[channel].base_address; }
    uint16_t current_address(int channel) const { return channels_[channel].current_address; }
    uint16_t base_count(int channel) const { return channels_[channel].base_count; }
    uint16_t current_count(int channel) const { return channels_[channel].current_count; }
    uint8_t mode(int channel) const { return channels_[channel].mode; }
    bool masked(int channel) const { return (mask_ >> channel) & 1; }
    // Whether a cycle on `channel` in `direction` would move anything now.
    bool Transfers(int channel, Direction direction) const;
    // What a cycle that reaches terminal count does to the channel and the status.
    void ReachTerminalCount(int channel);
    bool flip_flop_high() const { return flip_flop_high_; }

  private:
    struct Channel {
        uint16_t base_address = 0;
        uint16_t current_address = 0;
        uint16_t base_count = 0;
        uint16_t current_count = 0;
        uint8_t mode = 0;
    };

    // Steps the byte pointer flip-flop and tells which half of a 16-bit register this access is.
    bool NextByteIsHigh();
    void MasterClear();

    std::array<Channel, kChannels> channels_{};
    uint8_t command_ = 0;
    uint8_t mask_ = 0x0F;
    uint8_t request_ = 0;      // software requests (request register)
    uint8_t request_line_ = 0; // DREQ pins
    uint8_t terminal_count_ = 0;
    bool flip_flop_high_ = false;
};

} // namespace pc
