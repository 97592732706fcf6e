/*
 * Models a mixer chip as a 256-byte register array plus a table, picked by chip, of kept bits,
 * bits that read 1 and reset values. Reads and writes first handle the registers with special
 * meaning and then go through Find; an index the table lacks reads FFh and drops writes. On the
 * CT1745 the older stereo registers have no storage of their own: they are converted to and from
 * the 5-bit registers on each access, so the two views cannot disagree.
 */
#include "pc/chips/card_mixer.h"

#include <span>

namespace pc {

namespace {

struct CompatibilityPair {
    uint8_t index;
    // The right side is the register after it, left + 1; both conversion methods rely on that.
    uint8_t left;
};

// CT1745: each CT1345 stereo register and the left one of its pair of 5-bit registers.
constexpr CompatibilityPair kCompatibilityPairs[] = {
    {0x04, 0x32}, {0x22, 0x30}, {0x26, 0x34}, {0x28, 0x36}, {0x2E, 0x38},
};
constexpr uint8_t kCompatibilityMicrophone = 0x0A;
constexpr uint8_t kMicrophoneLevel = 0x3A;

// A 4-bit (or 3-bit) level widened to the 5-bit field in bits 7-3, its top bit copied below it.
constexpr uint8_t WidenNibble(uint8_t level) {
    // Level 8 (1000b) becomes 10001b and is stored as 88h; shifting back down by 4 gives 8 again,
    // so a value written through the older register reads back unchanged.
    return static_cast<uint8_t>((level << 1 | level >> 3) << 3);
}
constexpr uint8_t WidenThreeBits(uint8_t level) {
    // Level 5 (101b) becomes 10110b, stored as B0h, and B0h >> 5 gives 5 back.
    return static_cast<uint8_t>((level << 2 | level >> 1) << 3);
}

} // namespace

SbMixer::SbMixer(Chip chip, Resources resources, std::function<uint8_t()> interrupt_status)
    : chip_(chip), resources_(resources), interrupt_status_(std::move(interrupt_status)) {
    Reset();
}

const SbMixer::Layout* SbMixer::Find(uint8_t index) const {
    // The tables are static because Find returns a pointer into them that outlives the call.
    // Columns are index, kept, reads_one and reset.
    static constexpr Layout kCt1335[] = {
        {0x02, 0x0E, 0x00, 0x08},
        {0x06, 0x0E, 0x00, 0x08},
        {0x08, 0x0E, 0x00, 0x00},
        {0x0A, 0x06, 0x00, 0x00},
    };
    static constexpr Layout kCt1345[] = {
        {0x04, 0xEE, 0x11, 0x88}, {0x0A, 0x06, 0x11, 0x00}, {0x0C, 0x2E, 0x11, 0x00},
        {0x0E, 0x22, 0x11, 0x00}, {0x22, 0xEE, 0x11, 0x88}, {0x26, 0xEE, 0x11, 0x88},
        {0x28, 0xEE, 0x11, 0x00}, {0x2E, 0xEE, 0x11, 0x00},
    };
    static constexpr Layout kCt1745[] = {
        {0x30, 0xF8, 0, 0xC0}, {0x31, 0xF8, 0, 0xC0}, {0x32, 0xF8, 0, 0xC0}, {0x33, 0xF8, 0, 0xC0},
        {0x34, 0xF8, 0, 0xC0}, {0x35, 0xF8, 0, 0xC0}, {0x36, 0xF8, 0, 0x00}, {0x37, 0xF8, 0, 0x00},
        {0x38, 0xF8, 0, 0x00}, {0x39, 0xF8, 0, 0x00}, {0x3A, 0xF8, 0, 0x00}, {0x3B, 0xC0, 0, 0x00},
        {0x3C, 0x1F, 0, 0x1F}, {0x3D, 0x7F, 0, 0x15}, {0x3E, 0x7F, 0, 0x0B}, {0x3F, 0xC0, 0, 0x00},
        {0x40, 0xC0, 0, 0x00}, {0x41, 0xC0, 0, 0x00}, {0x42, 0xC0, 0, 0x00}, {0x43, 0x01, 0, 0x00},
        {0x44, 0xF0, 0, 0x80}, {0x45, 0xF0, 0, 0x80}, {0x46, 0xF0, 0, 0x80}, {0x47, 0xF0, 0, 0x80},
    };
    std::span<const Layout> layouts;
    switch (chip_) {
    case Chip::Ct1335:
        layouts = kCt1335;
        break;
    case Chip::Ct1345:
        layouts = kCt1345;
        break;
    case Chip::Ct1745:
        layouts = kCt1745;
        break;
    case Chip::None:
        break;
    }
    for (const Layout& layout : layouts)
        if (layout.index == index)
            return &layout;
    return nullptr;
}

void SbMixer::Reset() {
    registers_.fill(0);
    // The counter is an int because a uint8_t would wrap before reaching 256 and the loop would
    // not end. Indexes without a layout stay 0, and the selected index_ is left alone.
    for (int index = 0; index < 256; ++index)
        if (const Layout* layout = Find(static_cast<uint8_t>(index)))
            registers_[index] = layout->reset;
}

uint8_t SbMixer::ReadCompatibility(uint8_t index) const {
    if (index == kCompatibilityMicrophone)
        return static_cast<uint8_t>(registers_[kMicrophoneLevel] >> 5);
    // The left level's top four bits stay in place and the right level's move down: C0h in both
    // registers reads as CCh.
    for (const CompatibilityPair& pair : kCompatibilityPairs)
        if (pair.index == index)
            return static_cast<uint8_t>((registers_[pair.left] & 0xF0) |
                                        registers_[pair.left + 1] >> 4);
    return 0xFF;
}

// Returns true when the index was one of the older registers, which tells Write to stop there.
bool SbMixer::WriteCompatibility(uint8_t index, uint8_t value) {
    if (index == kCompatibilityMicrophone) {
        registers_[kMicrophoneLevel] = WidenThreeBits(value & 0x07);
        return true;
    }
    for (const CompatibilityPair& pair : kCompatibilityPairs) {
        if (pair.index == index) {
            registers_[pair.left] = WidenNibble(value >> 4);
            registers_[pair.left + 1] = WidenNibble(value & 0x0F);
            return true;
        }
    }
    return false;
}

uint8_t SbMixer::Read(uint8_t index) const {
    if (chip_ == Chip::Ct1745) {
        switch (static_cast<Register>(index)) {
        case Register::Voice:
        case Register::Microphone:
        case Register::Master:
        case Register::Fm:
        case Register::Cd:
        case Register::Line:
            return ReadCompatibility(index);
        case Register::IrqSelect:
            // One bit per selectable line, so an IRQ outside these four reads as no line selected.
            switch (resources_.irq) {
            case 2:
                return 0x01;
            case 5:
                return 0x02;
            case 7:
                return 0x04;
            case 10:
                return 0x08;
            default:
                return 0x00;
            }
        case Register::DmaSelect:
            // One bit per channel, both in the same byte: channels 1 and 5 read as 22h.
            return static_cast<uint8_t>(1 << resources_.dma8 | 1 << resources_.dma16);
        case Register::InterruptStatus:
            // The callback may be empty, and calling an empty std::function would throw.
            return interrupt_status_ ? (interrupt_status_() & 0x03) : 0;
        default:
            break;
        }
    }
    // Bits that read 1 are added here and are not stored: FFh written to the CT1345's 0Ch is kept
    // as 2Eh and reads 3Fh.
    if (const Layout* layout = Find(index))
        return static_cast<uint8_t>((registers_[index] & layout->kept) | layout->reads_one);
    return 0xFF;
}

void SbMixer::Write(uint8_t index, uint8_t value) {
    if (chip_ == Chip::None)
        return;
    // Tested before any lookup, since index 0 is in none of the tables and the write would
    // otherwise be dropped.
    if (index == static_cast<uint8_t>(Register::Reset)) {
        Reset();
        return;
    }
    if (chip_ == Chip::Ct1745 && WriteCompatibility(index, value))
        return;
    if (const Layout* layout = Find(index))
        registers_[index] = value & layout->kept;
}

bool SbMixer::stereo_output() const {
    return chip_ == Chip::Ct1345 &&
           (registers_[static_cast<uint8_t>(Register::OutputControl)] & kStereoSwitch);
}

} // namespace pc
