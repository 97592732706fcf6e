/*
 * Answers word and byte accesses from one stored pointer and a short table of fixed words, each
 * matched by both data port and pointer value.
 */
#include "pc/chips/emu8000.h"

namespace pc {

namespace {

struct IdentificationWord {
    Emu8000::Port port;
    uint16_t pointer;
    uint16_t value;
};

constexpr IdentificationWord kIdentification[] = {
    {Emu8000::Port::Data3, 0x00E0, 0x000C},
    {Emu8000::Port::Data1, 0x003D, 0x0058},
    {Emu8000::Port::Data1, 0x003E, 0x0003},
};

} // namespace

void Emu8000::ClaimPorts(IoBus& bus) {
    // Data2 and Pointer need no claim of their own: each lies in the four bytes claimed from Data1
    // and Data3.
    for (auto port : {Port::Data0, Port::Data1, Port::Data3})
        bus.Claim(static_cast<uint16_t>(base_ + static_cast<uint16_t>(port)), 4, this,
                  PortWidth::Word);
}

uint16_t Emu8000::ReadWord(uint16_t port) {
    auto offset = static_cast<Port>(static_cast<uint16_t>(port - base_));
    if (offset == Port::Pointer)
        return pointer_;
    for (const IdentificationWord& word : kIdentification)
        if (word.port == offset && word.pointer == pointer_)
            return word.value;
    return 0;
}

void Emu8000::WriteWord(uint16_t port, uint16_t value) {
    if (static_cast<Port>(static_cast<uint16_t>(port - base_)) == Port::Pointer)
        pointer_ = value;
}

uint8_t Emu8000::ReadByte(uint16_t port) {
    // With pointer 00E0h, the byte at E+800h is 0Ch and the one at E+801h is 00h.
    uint16_t word = ReadWord(static_cast<uint16_t>(port & ~1));
    return static_cast<uint8_t>((port & 1) ? word >> 8 : word);
}

void Emu8000::WriteByte(uint16_t port, uint8_t value) {
    if (static_cast<Port>(static_cast<uint16_t>((port & ~1) - base_)) != Port::Pointer)
        return;
    // Each byte write replaces its own half and keeps the other, so the halves may come in either
    // order.
    if (port & 1)
        pointer_ = static_cast<uint16_t>((pointer_ & 0x00FF) | value << 8);
    else
        pointer_ = static_cast<uint16_t>((pointer_ & 0xFF00) | value);
}

} // namespace pc
