// The processor registers a software interrupt passes and returns, as BIOS and DOS calls use them.
#pragma once

#include <cstdint>

namespace pc {

// Each register is held once, as a 16-bit word; the byte accessors cut the halves of ax to dx out
// by shift and mask, so writing a half changes the full register at once, whatever the host's byte
// order. A fresh object is all zero, flags included, and Machine passes one like that to RunVector
// for hardware interrupts and breaks.
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    uint16_t flags = 0;

    // Masks at the bit positions of the x86 FLAGS register: bits 0, 6 and 9.
    static constexpr uint16_t kCarry = 0x0001;
    static constexpr uint16_t kZero = 0x0040;
    static constexpr uint16_t kInterrupt = 0x0200;

    constexpr uint8_t al() const { return static_cast<uint8_t>(ax); }
    constexpr uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    constexpr uint8_t bl() const { return static_cast<uint8_t>(bx); }
    constexpr uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    constexpr uint8_t cl() const { return static_cast<uint8_t>(cx); }
    constexpr uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    constexpr uint8_t dl() const { return static_cast<uint8_t>(dx); }
    constexpr uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    constexpr void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    // The mask keeps the other half: with ax = 1234h, set_ah(0x56) gives 5634h.
    constexpr void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    constexpr void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    constexpr void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    constexpr void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    constexpr void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    constexpr void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
    constexpr void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }

    constexpr bool carry() const { return flags & kCarry; }
    constexpr bool zero() const { return flags & kZero; }
    // Touches only its own bit, so carry and zero can be set in either order.
    constexpr void set_carry(bool on) {
        flags = static_cast<uint16_t>(on ? (flags | kCarry) : (flags & ~kCarry));
    }
    constexpr void set_zero(bool on) {
        flags = static_cast<uint16_t>(on ? (flags | kZero) : (flags & ~kZero));
    }
};

} // namespace pc
