// The text adapter: CGA, MDA, or an EGA/VGA in its colour text modes.
//
// The card holds its CRT controller registers (columns, rows, start address, cursor), its mode
// control register (video enable, blinking), and a status register whose retrace bits follow
// machine time. What the screen shows is read from these registers and the card's memory, never
// from the BIOS's own notes, so a program that programs the card directly is shown as it is.
//
// Sources: the IBM CGA and MDA technical references (ports 3D4h/3D5h, 3D8h, 3DAh; 3B4h/3B5h,
// 3B8h, 3BAh; the 6845 register set), and the EGA/VGA attribute controller's blink bit, which
// on those cards INT 10h function 1003h sets instead of the CGA mode register.
#pragma once

#include "pc/bus/io_bus.h"
#include "pc/bus/machine_time.h"
#include "pc/chips/text_screen.h"

#include <array>
#include <cstdint>
#include <functional>

namespace pc {

enum class VideoAdapter : uint8_t { Cga, Ega, Vga, Mda };

class Memory;

class VideoCard final : public PortDevice {
  public:
    // CRT controller registers the display reads.
    enum CrtcRegister : uint8_t {
        kHorizontalDisplayed = 1,
        kVerticalDisplayed = 6,
        kMaxScanLine = 9,
        kCursorStart = 10,
        kCursorEnd = 11,
        kStartAddressHigh = 12,
        kStartAddressLow = 13,
        kCursorAddressHigh = 14,
        kCursorAddressLow = 15,
    };
    enum ModeControlBit : uint8_t {
        kHighResolution = 0x01, // 80 columns
        kGraphics = 0x02,
        kVideoEnable = 0x08,
        kBlink = 0x20,
    };

    VideoCard(VideoAdapter adapter, Memory& memory, std::function<MachineTime()> clock);

    // Claims the card's ports and maps its memory.
    void Attach(IoBus& bus);

    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    VideoAdapter adapter() const { return adapter_; }
    bool monochrome() const { return adapter_ == VideoAdapter::Mda; }
    bool has_ega_functions() const {
        return adapter_ == VideoAdapter::Ega || adapter_ == VideoAdapter::Vga;
    }
    uint16_t crtc_base() const { return monochrome() ? 0x3B4 : 0x3D4; }

    // The EGA/VGA attribute controller's blink bit.
    void SetAttributeBlink(bool blink) {
        attribute_blink_ = blink;
        ++state_version_;
    }

    // What the screen shows now; the cells stay valid until memory is written again.
    TextScreen Visible(uint8_t video_mode) const;
    uint8_t crtc(uint8_t index) const { return crtc_[index & 0x1F]; }
    uint8_t mode_control() const { return mode_control_; }
    // Counts register writes, so a reader knows when to look again.
    uint64_t state_version() const { return state_version_; }

  private:
    uint16_t video_bytes() const;

    VideoAdapter adapter_;
    Memory& memory_;
    std::function<MachineTime()> clock_;
    std::array<uint8_t, 32> crtc_{};
    uint8_t crtc_index_ = 0;
    uint8_t mode_control_ = kVideoEnable | kBlink | kHighResolution;
    uint8_t colour_select_ = 0;
    bool attribute_blink_ = true;
    uint64_t state_version_ = 0;
};

} // namespace pc
