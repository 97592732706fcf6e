/*
 * Models an interrupt controller chip as a set of registers, and joins two such chips into a
 * cascaded pair. Port writes are decoded as ICWs or OCWs, and input changes arrive through
 * SetInputLevel; both then recompute INT in UpdateOutput from the request, mask and in-service
 * bits and the rotating priority. The slave's INT drives the master's cascade line, so a slave
 * request passes through both chips. An acknowledge asks the master first, and the slave only when
 * the master's line carries one.
 */
#include "pc/chips/i8259.h"

#include <cassert>

namespace pc {

namespace {

enum class Icw1 : uint8_t {
    Icw4Needed = 0x01,
    Single = 0x02,
    LevelTriggered = 0x08,
    Select = 0x10, // with A0 = 0: this byte is ICW1
};

enum class Icw4 : uint8_t {
    AutoEoi = 0x02,
};

// OCW2 bits 7..5 (R, SL, EOI); bits 2..0 name a line for the specific forms.
enum class Ocw2 : uint8_t {
    RotateInAutoEoiClear = 0x00,
    NonSpecificEoi = 0x20,
    NoOperation = 0x40,
    SpecificEoi = 0x60,
    RotateInAutoEoiSet = 0x80,
    RotateOnNonSpecificEoi = 0xA0,
    SetPriority = 0xC0,
    RotateOnSpecificEoi = 0xE0,
};

enum class Ocw3 : uint8_t {
    ReadIsr = 0x01,
    ReadRegister = 0x02,
    Poll = 0x04,
    Select = 0x08, // with A0 = 0 and bit 4 clear: OCW3 rather than OCW2
    SpecialMask = 0x20,
    EnableSpecialMask = 0x40,
};

constexpr bool Has(uint8_t value, Icw1 bit) {
    return value & static_cast<uint8_t>(bit);
}
constexpr bool Has(uint8_t value, Icw4 bit) {
    return value & static_cast<uint8_t>(bit);
}
constexpr bool Has(uint8_t value, Ocw3 bit) {
    return value & static_cast<uint8_t>(bit);
}

constexpr uint8_t Bit(int line) {
    return static_cast<uint8_t>(1u << line);
}

} // namespace

uint8_t I8259::ReadByte(uint16_t port) {
    if (poll_) {
        // A poll turns the next read into an acknowledge, whichever port it addresses.
        poll_ = false;
        std::optional<int> line = Acknowledge();
        return line ? static_cast<uint8_t>(0x80 | *line) : 0x00;
    }
    if (port & 1)
        return imr_;
    return read_register_ == ReadRegister::Isr ? isr_ : irr_;
}

void I8259::WriteByte(uint16_t port, uint8_t value) {
    if (port & 1)
        WriteData(value);
    else
        WriteCommand(value);
    UpdateOutput();
}

void I8259::WriteCommand(uint8_t value) {
    // Bit 4 has to be tested first, because bit 3 of an ICW1 selects level triggering: 19h has
    // both bits set and must start an initialisation, not reach the OCW3 decoder.
    if (Has(value, Icw1::Select))
        Initialise(value);
    else if (Has(value, Ocw3::Select))
        WriteOcw3(value);
    else
        WriteOcw2(value);
}

void I8259::WriteData(uint8_t value) {
    switch (step_) {
    case InitStep::Icw2:
        vector_base_ = value;
        // ICW1 decides which words follow. 11h (cascade, ICW4 wanted) leads to ICW2, ICW3 and
        // ICW4; 13h skips ICW3, and 12h is ready straight after ICW2.
        step_ = !single_ ? InitStep::Icw3 : icw4_needed_ ? InitStep::Icw4 : InitStep::Ready;
        break;
    case InitStep::Icw3:
        icw3_ = value;
        step_ = icw4_needed_ ? InitStep::Icw4 : InitStep::Ready;
        break;
    case InitStep::Icw4:
        auto_eoi_ = Has(value, Icw4::AutoEoi);
        step_ = InitStep::Ready;
        break;
    case InitStep::PowerOn:
    case InitStep::Ready:
        imr_ = value;
        break;
    }
}

void I8259::Initialise(uint8_t icw1) {
    single_ = Has(icw1, Icw1::Single);
    icw4_needed_ = Has(icw1, Icw1::Icw4Needed);
    level_triggered_ = Has(icw1, Icw1::LevelTriggered);
    if (!icw4_needed_)
        auto_eoi_ = false;
    // The edge latches are reset: an input already high must fall and rise again to request.
    irr_ = level_triggered_ ? input_levels_ : 0;
    isr_ = 0;
    imr_ = 0;
    lowest_priority_ = 7;
    special_mask_ = false;
    rotate_in_auto_eoi_ = false;
    poll_ = false;
    read_register_ = ReadRegister::Irr;
    // Leaving Ready makes the UpdateOutput call in WriteByte drop INT until the last ICW has
    // arrived.
    step_ = InitStep::Icw2;
}

void I8259::WriteOcw2(uint8_t value) {
    const int line = value & 0x07;
    switch (static_cast<Ocw2>(value & 0xE0)) {
    case Ocw2::NonSpecificEoi:
        if (std::optional<int> highest = HighestInService())
            EndOfInterrupt(*highest);
        break;
    case Ocw2::RotateOnNonSpecificEoi:
        if (std::optional<int> highest = HighestInService()) {
            EndOfInterrupt(*highest);
            lowest_priority_ = *highest;
        }
        break;
    case Ocw2::SpecificEoi:
        EndOfInterrupt(line);
        break;
    case Ocw2::RotateOnSpecificEoi:
        EndOfInterrupt(line);
        lowest_priority_ = line;
        break;
    case Ocw2::SetPriority:
        lowest_priority_ = line;
        break;
    case Ocw2::RotateInAutoEoiSet:
        rotate_in_auto_eoi_ = true;
        break;
    case Ocw2::RotateInAutoEoiClear:
        rotate_in_auto_eoi_ = false;
        break;
    case Ocw2::NoOperation:
        break;
    }
}

void I8259::WriteOcw3(uint8_t value) {
    // The enable bit guards the mode bit: 68h turns special mask mode on, 48h turns it off, and
    // 0Bh, which selects ISR reads, leaves it alone.
    if (Has(value, Ocw3::EnableSpecialMask))
        special_mask_ = Has(value, Ocw3::SpecialMask);
    if (Has(value, Ocw3::ReadRegister))
        read_register_ = Has(value, Ocw3::ReadIsr) ? ReadRegister::Isr : ReadRegister::Irr;
    if (Has(value, Ocw3::Poll))
        poll_ = true;
}

void I8259::EndOfInterrupt(int line) {
    if (!(isr_ & Bit(line)))
        return;
    isr_ &= static_cast<uint8_t>(~Bit(line));
    if (on_end_of_interrupt)
        on_end_of_interrupt(line);
}

void I8259::SetInputLevel(int line, bool high) {
    assert(line >= 0 && line < 8);
    const uint8_t bit = Bit(line);
    const bool rising = high && !(input_levels_ & bit);
    if (high)
        input_levels_ |= bit;
    else
        input_levels_ &= static_cast<uint8_t>(~bit);
    // The level is recorded even before the first ICW1, so that Initialise can pick up lines
    // already high in level-triggered mode.
    if (step_ == InitStep::PowerOn)
        return;
    if (!high) {
        irr_ &= static_cast<uint8_t>(~bit);
    } else if (rising || level_triggered_) {
        const bool latched = !(irr_ & bit);
        irr_ |= bit;
        if (latched && rising && on_request)
            on_request(line);
    }
    UpdateOutput();
}

std::optional<int> I8259::HighestInService() const {
    for (int rank = 0; rank < 8; ++rank) {
        int line = LineAtPriority(rank);
        if (isr_ & Bit(line))
            return line;
    }
    return std::nullopt;
}

std::optional<int> I8259::HighestServableRequest() const {
    const uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
    const uint8_t blocking = special_mask_ ? isr_ & static_cast<uint8_t>(~imr_) : isr_;
    for (int rank = 0; rank < 8; ++rank) {
        int line = LineAtPriority(rank);
        if (blocking & Bit(line))
            return std::nullopt;
        if (requests & Bit(line))
            return line;
    }
    return std::nullopt;
}

std::optional<int> I8259::Acknowledge() {
    std::optional<int> line = HighestServableRequest();
    if (line) {
        // In edge mode the latch is used up here, and a line still high must fall before it can
        // request again. In level mode the IRR bit stays, so a line still high is served again
        // once its in-service bit is cleared.
        if (!level_triggered_)
            irr_ &= static_cast<uint8_t>(~Bit(*line));
        if (!auto_eoi_)
            isr_ |= Bit(*line);
        else if (rotate_in_auto_eoi_)
            lowest_priority_ = *line;
    }
    UpdateOutput();
    return line;
}

bool I8259::HasSlaveOn(int line) const {
    return role_ == CascadeRole::Master && !single_ && (icw3_ & Bit(line));
}

void I8259::UpdateOutput() {
    const bool high = step_ == InitStep::Ready && HighestServableRequest().has_value();
    // The callback runs only on a change, so the master sees true edges from the slave.
    if (high == int_output_)
        return;
    int_output_ = high;
    if (on_interrupt_output)
        on_interrupt_output(high);
}

InterruptControllers::InterruptControllers() {
    slave_.on_interrupt_output = [this](bool high) { master_.SetInputLevel(kCascadeLine, high); };
    master_.on_request = [this](int line) {
        if (line != kCascadeLine && on_request)
            on_request(line);
    };
    slave_.on_request = [this](int line) {
        if (on_request)
            on_request(8 + line);
    };
    master_.on_end_of_interrupt = [this](int line) {
        if (on_end_of_interrupt)
            on_end_of_interrupt(line);
    };
    slave_.on_end_of_interrupt = [this](int line) {
        if (on_end_of_interrupt)
            on_end_of_interrupt(8 + line);
    };
}

void InterruptControllers::SetIrqLevel(int irq, bool high) {
    assert(irq >= 0 && irq < 16 && irq != kCascadeLine);
    if (irq < 8)
        master_.SetInputLevel(irq, high);
    else
        slave_.SetInputLevel(irq - 8, high);
}

void InterruptControllers::RaiseIrq(int irq) {
    // Lowering first guarantees a rising edge even when the line was left high. It stays high
    // afterwards, because a drop before the acknowledge would withdraw the request.
    SetIrqLevel(irq, false);
    SetIrqLevel(irq, true);
}

uint8_t InterruptControllers::Acknowledge() {
    std::optional<int> line = master_.Acknowledge();
    if (!line)
        return master_.Vector(7);
    if (!master_.HasSlaveOn(*line))
        return master_.Vector(*line);
    // The master names the slave on its cascade lines; with no slave of that id the data bus
    // floats during the second INTA.
    if (slave_.slave_id() != *line)
        return 0xFF;
    std::optional<int> slave_line = slave_.Acknowledge();
    return slave_.Vector(slave_line.value_or(7));
}

} // namespace pc
