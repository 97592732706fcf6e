// Intel 8259A programmable interrupt controller, and the cascaded pair of a PC/AT.
//
// Behaviour follows the Intel 8259A/8259A-2 datasheet:
// - Initialisation by ICW1..ICW4; ICW1 resets the chip (mask, in-service and request registers
//   cleared, IR7 lowest priority, register reads select IRR, special mask mode off) and restarts
//   the sequence. ICW2 gives the vector base (bits 7..3), ICW3 is read only in cascade mode, ICW4
//   only when ICW1 asks for it.
// - OCW1 writes the mask register, which reads back at the odd port. OCW2: non-specific and
//   specific EOI, their rotating forms, set priority, and rotate in automatic-EOI mode. OCW3:
//   selects IRR or ISR for even-port reads (IRR after reset), the poll command (the next read
//   acknowledges the highest request and returns 80h plus its level, or 00h), and special mask
//   mode, in which masked lines no longer hold back lower ones.
// - Each input's request is the edge latch ANDed with the input level (the datasheet's priority
//   cell): a rising edge sets the IRR bit, the bit stays while the input stays high, and an input
//   that drops before the acknowledge withdraws its request. An acknowledge that then finds no
//   request answers with the IR7 vector and sets no in-service bit (the spurious IRQ 7). In
//   level-triggered mode (ICW1 bit 3) the IRR bit follows the input level.
// - Priority is fully nested from the rotating lowest-priority line (IR7 after reset); a request
//   is held while masked or while a line of higher or equal priority is in service.
// - INT is asserted, once the ICW sequence is complete, while an unmasked request outranks every
//   in-service line.
//
// Left out: special fully nested mode (ICW4 bit 4) and buffered mode (ICW4 bits 3..2) are
// accepted and ignored; ICW4 bit 0 is ignored and the chip always answers in 8086 mode (one
// vector byte, never the MCS-80/85 CALL sequence). Before its first ICW1 the chip latches no
// requests and keeps INT low.
#pragma once

#include "pc/bus/io_bus.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace pc {

class I8259 : public PortDevice {
  public:
    // The SP/EN pin strapping: whether ICW3 lists slave lines or gives this chip's slave id.
    enum class CascadeRole : uint8_t { Master, Slave };

    explicit I8259(CascadeRole role) : role_(role) {}

    // The chip sees only its A0 pin: bit 0 of `port`.
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    // Input IRn.
    void SetInputLevel(int line, bool high);
    bool InterruptOutput() const { return int_output_; }

    // This chip's part of an INTA cycle: moves the highest request that may be served from IRR
    // to ISR and returns its line, or nothing when no request is there.
    std::optional<int> Acknowledge();
    uint8_t Vector(int line) const { return static_cast<uint8_t>((vector_base_ & 0xF8) | line); }
    // True when, as a master in cascade mode, a slave drives the vector for `line`.
    bool HasSlaveOn(int line) const;
    // A slave's id from ICW3: the master's line whose acknowledge it answers.
    int slave_id() const { return icw3_ & 0x07; }

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }

    std::function<void(bool high)> on_interrupt_output;
    // A rising edge latched a request on `line`.
    std::function<void(int line)> on_request;
    // An EOI command cleared the in-service bit of `line`.
    std::function<void(int line)> on_end_of_interrupt;

  private:
    enum class InitStep : uint8_t { PowerOn, Icw2, Icw3, Icw4, Ready };
    enum class ReadRegister : uint8_t { Irr, Isr };

    void WriteCommand(uint8_t value);
    void WriteData(uint8_t value);
    void Initialise(uint8_t icw1);
    void WriteOcw2(uint8_t value);
    void WriteOcw3(uint8_t value);
    void EndOfInterrupt(int line);
    // Line of the highest-priority request that may be served now, if any.
    std::optional<int> HighestServableRequest() const;
    std::optional<int> HighestInService() const;
    int LineAtPriority(int rank) const { return (lowest_priority_ + 1 + rank) & 7; }
    void UpdateOutput();

    const CascadeRole role_;
    InitStep step_ = InitStep::PowerOn;
    uint8_t input_levels_ = 0;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = 0xFF;
    uint8_t vector_base_ = 0;
    uint8_t icw3_ = 0;
    bool single_ = false;
    bool icw4_needed_ = false;
    bool level_triggered_ = false;
    bool auto_eoi_ = false;
    bool rotate_in_auto_eoi_ = false;
    bool special_mask_ = false;
    bool poll_ = false;
    ReadRegister read_register_ = ReadRegister::Irr;
    int lowest_priority_ = 7;
    bool int_output_ = false;
};

// The two 8259A of a PC/AT: the master at ports 20h/21h, the slave at A0h/A1h with its INT on the
// master's IR2. Lines are numbered 0..15 across both chips, 8..15 being the slave's IR0..IR7.
class InterruptControllers {
  public:
    enum class Chip : uint8_t { Master, Slave };
    static constexpr int kCascadeLine = 2;

    InterruptControllers();
    InterruptControllers(const InterruptControllers&) = delete;
    InterruptControllers& operator=(const InterruptControllers&) = delete;

    // Line 2 carries the slave and takes no device (the ISA bus's IRQ 2 pin is line 9 on an AT,
    // which is the board's wiring to make).
    void SetIrqLevel(int irq, bool high);
    // The line drops and rises again, the way a device makes an edge.
    void RaiseIrq(int irq);

    bool InterruptPending() const { return master_.InterruptOutput(); }
    // The processor's INTA cycle: the vector of the request now taken into service. Without a
    // request (withdrawn since INT rose, or never there) the chip that was asked answers with its
    // IR7 vector and sets nothing in service.
    uint8_t Acknowledge();

    PortDevice* master() { return &master_; }
    PortDevice* slave() { return &slave_; }

    uint8_t irr(Chip chip) const { return Get(chip).irr(); }
    uint8_t isr(Chip chip) const { return Get(chip).isr(); }
    uint8_t imr(Chip chip) const { return Get(chip).imr(); }

    // Line 2 is reported for the master's own in-service bit of a slave interrupt.
    std::function<void(int irq)> on_end_of_interrupt;
    // Not called for the slave's INT reaching the master's line 2.
    std::function<void(int irq)> on_request;

  private:
    const I8259& Get(Chip chip) const { return chip == Chip::Master ? master_ : slave_; }

    I8259 master_{I8259::CascadeRole::Master};
    I8259 slave_{I8259::CascadeRole::Slave};
};

} // namespace pc
