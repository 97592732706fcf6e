// The EMU8000 wavetable chip of the AWE32, as far as its identification goes.
//
// From the EMU8000 programming documents: the chip has 16-bit data ports at E+0 (data 0, two
// words), E+400h (data 1), E+402h (data 2) and E+800h (data 3), and its register pointer at
// E+802h (register number in bits 7-5, channel in bits 4-0). The published identification test
// reads three hardware-configuration words: through data 3 with pointer 00E0h a word whose low
// nibble is Ch, and through data 1 with pointers 003Dh and 003Eh words whose bits 6-1 are 2Ch
// and whose bits 1-0 are 3. Only those registers are modelled: the other registers read 0 and
// writes to the data ports change nothing. The pointer reads back as written.
#pragma once

#include "pc/bus/io_bus.h"

#include <cstdint>

namespace pc {

class Emu8000 : public PortDevice {
  public:
    enum class Port : uint16_t {
        Data0 = 0x000,
        Data1 = 0x400,
        Data2 = 0x402,
        Data3 = 0x800,
        Pointer = 0x802,
    };

    explicit Emu8000(uint16_t base) : base_(base) {}

    // Claims E+0..3, E+400h..403h and E+800h..803h for word access.
    void ClaimPorts(IoBus& bus);

    uint16_t ReadWord(uint16_t port) override;
    void WriteWord(uint16_t port, uint16_t value) override;
    // A byte access is half of the word at the even port below.
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    uint16_t base() const { return base_; }

  private:
    uint16_t base_;
    uint16_t pointer_ = 0;
};

} // namespace pc
