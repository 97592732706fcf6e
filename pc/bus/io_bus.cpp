/*
 * Routes port accesses through a table with one slot per port, which Claim fills and Release
 * clears. The public calls report each access to the observer once; a word access split into bytes
 * goes through RawIn and RawOut, which do not report, so it still shows as one word.
 */
#include "pc/bus/io_bus.h"

#include <cassert>

namespace pc {

void IoBus::Claim(uint16_t first, uint32_t count, PortDevice* device, PortWidth width) {
    for (uint32_t i = 0; i < count; ++i) {
        // The slot keeps a bare pointer, so a device has to outlive its claim.
        Slot& slot = ports_[(first + i) & 0xFFFF];
        assert(slot.device == nullptr && "port claimed twice");
        slot = {device, width};
    }
}

void IoBus::Release(uint16_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        ports_[(first + i) & 0xFFFF] = {};
}

uint8_t IoBus::RawIn(uint16_t port) {
    PortDevice* device = ports_[port].device;
    return device ? device->ReadByte(port) : 0xFF;
}

void IoBus::RawOut(uint16_t port, uint8_t value) {
    if (PortDevice* device = ports_[port].device)
        device->WriteByte(port, value);
}

uint8_t IoBus::In(uint16_t port) {
    uint8_t value = RawIn(port);
    // Reported after the read, since the observer is given the value that came back.
    if (observer_)
        observer_(Access::In, port, value);
    return value;
}

void IoBus::Out(uint16_t port, uint8_t value) {
    // Reported before the device acts, so accesses that the write itself sets off are reported
    // after it.
    if (observer_)
        observer_(Access::Out, port, value);
    RawOut(port, value);
}

uint16_t IoBus::InWord(uint16_t port) {
    const Slot& slot = ports_[port];
    uint16_t value;
    // The first port's slot alone decides the width. In a split access at FFFFh the second byte is
    // at port 0.
    if (slot.device && slot.width == PortWidth::Word)
        value = slot.device->ReadWord(port);
    else
        value = static_cast<uint16_t>(RawIn(port) | (RawIn(static_cast<uint16_t>(port + 1)) << 8));
    if (observer_)
        observer_(Access::InWord, port, value);
    return value;
}

void IoBus::OutWord(uint16_t port, uint16_t value) {
    if (observer_)
        observer_(Access::OutWord, port, value);
    const Slot& slot = ports_[port];
    if (slot.device && slot.width == PortWidth::Word) {
        slot.device->WriteWord(port, value);
        return;
    }
    RawOut(port, static_cast<uint8_t>(value));
    RawOut(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

} // namespace pc
