// The virtual PC's BIOS: power-on set-up, the timer interrupt, video and keyboard services.
//
// Written from the documented behaviour of the PC BIOS interfaces (the IBM technical reference
// descriptions of INT 08h, 10h, 16h and 1Ch and of the data area at 0040h); none of its code is
// taken from any BIOS.
#pragma once

#include "pc/board/registers.h"
#include "pc/bus/far_ptr.h"

#include <cstdint>

namespace pc {

class Board;
class Keyboard;

class Bios {
  public:
    static constexpr uint16_t kSegment = 0xF000;

    explicit Bios(Board& machine);

    // Fills the vector table and the data area and programs the interrupt controllers, the
    // timer and the video card as a PC's power-on does.
    void PowerOn();

    // Writes one character through the teletype (function 0Eh), as DOS's console does.
    void Teletype(uint8_t character);

  private:
    void TimerInterrupt(Registers& r);
    void Video(Registers& r);
    void KeyboardService(Registers& r);
    void KeyboardRequest(Registers& r); // what is not a check of an empty buffer
    void SetMode(uint8_t mode);
    void SetCursorShape(uint16_t shape);
    void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column);
    void Scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                uint8_t bottom, uint8_t right);
    void WaitForKey(Registers& r);
    uint8_t columns() const;
    uint8_t rows() const;
    uint32_t page_base(uint8_t page) const;
    void WriteCrtc(uint8_t index, uint8_t value);

    Board& machine_;
    // The keyboard stays for the board's life; INT 16h, which a waiting program calls again and
    // again, reaches it directly.
    Keyboard& keyboard_;
};

} // namespace pc
