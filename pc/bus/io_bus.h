// The ISA I/O bus: 64 Ki byte ports, decoded to the devices that claim them.
//
// A word access to a port claimed for word access goes to its device in one piece (the EMU8000's
// registers); any other word access is two byte accesses, low port first, as an 8-bit bus does.
// An unclaimed port reads FFh and ignores writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace pc {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t ReadByte(uint16_t port) = 0;
    virtual void WriteByte(uint16_t port, uint8_t value) = 0;
    // Only called for ports claimed with word access.
    virtual uint16_t ReadWord(uint16_t port) {
        return static_cast<uint16_t>(ReadByte(port) | (ReadByte(port + 1) << 8));
    }
    virtual void WriteWord(uint16_t port, uint16_t value) {
        WriteByte(port, static_cast<uint8_t>(value));
        WriteByte(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    }
};

enum class PortWidth : uint8_t { Byte, Word };

class IoBus {
  public:
    enum class Access : uint8_t { In, Out, InWord, OutWord };
    using Observer = std::function<void(Access, uint16_t port, uint16_t value)>;

    IoBus() { ports_.fill({}); }

    // Claims ports first .. first + count - 1 for a device. A programming error if any is taken.
    void Claim(uint16_t first, uint32_t count, PortDevice* device,
               PortWidth width = PortWidth::Byte);
    void Release(uint16_t first, uint32_t count);

    uint8_t In(uint16_t port);
    void Out(uint16_t port, uint8_t value);
    uint16_t InWord(uint16_t port);
    void OutWord(uint16_t port, uint16_t value);

    // Sees every access that reaches the bus (the trace).
    void SetObserver(Observer observer) { observer_ = std::move(observer); }

  private:
    struct Slot {
        PortDevice* device = nullptr;
        PortWidth width = PortWidth::Byte;
    };
    uint8_t RawIn(uint16_t port);
    void RawOut(uint16_t port, uint8_t value);

    std::array<Slot, 65536> ports_;
    Observer observer_;
};

} // namespace pc
