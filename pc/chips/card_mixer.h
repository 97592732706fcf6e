// The Sound Blaster family's mixer chips behind the card's index (base+4) and data (base+5)
// ports: CT1335 (2.0 class), CT1345 (Pro class) and CT1745 (16 class), or none (1.x).
//
// Layouts and reset values from the Sound Blaster Series Hardware Programming Guide, chapter
// "Mixer Chip Programming". Any write to register 00h resets the mixer. Each register keeps only
// its documented bits:
// - CT1335: 02h master, 06h FM, 08h CD, each in bits 3-1 (master and FM reset to level 4); 0Ah
//   voice in bits 2-1. Reserved bits read 0.
// - CT1345: 04h voice, 22h master, 26h FM, 28h CD, 2Eh line, left in bits 7-5 and right in bits
//   3-1 (voice, master and FM reset to level 4); 0Ah microphone in bits 2-1; 0Ch input source
//   (bits 2-1), low-pass select (bit 3) and input filter off (bit 5); 0Eh stereo switch (bit 1)
//   and output filter off (bit 5). Bits 4 and 0 of these read 1, as the chip's volume registers
//   show (the reset master volume reads 99h); its other reserved bits read 0.
// - CT1745: 30h-3Ah volumes in bits 7-3 (master, voice and FM reset to 24 of 31, C0h), 3Bh PC
//   speaker in bits 7-6, 3Ch output switches (bits 4-0, reset 1Fh), 3Dh/3Eh input switches
//   (bits 6-0, reset 15h/0Bh), 3Fh-42h gains in bits 7-6, 43h AGC in bit 0, 44h-47h treble and
//   bass in bits 7-4 (reset 80h). The CT1345 registers 04h, 22h, 26h, 28h, 2Eh (4 bits a side)
//   and 0Ah (3 bits) are views of the 5-bit registers: a read gives their top bits, a write sets
//   them with the low bit copied from the top one, so 0 and 15 reach 0 and 31. 80h and 81h show
//   the IRQ and DMA channels the card is set to (writes are ignored: the card's resources are
//   fixed by its configuration); 82h shows the DSP's pending interrupts (bit 0 8-bit, bit 1
//   16-bit).
// Registers a chip does not have read FFh and ignore writes, as an undriven bus does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace pc {

class SbMixer {
  public:
    enum class Chip : uint8_t { None, Ct1335, Ct1345, Ct1745 };

    enum class Register : uint8_t {
        Reset = 0x00,
        Ct1335Master = 0x02,
        Voice = 0x04,
        Ct1335Fm = 0x06,
        Ct1335Cd = 0x08,
        Microphone = 0x0A, // CT1335: voice
        InputControl = 0x0C,
        OutputControl = 0x0E,
        Master = 0x22,
        Fm = 0x26,
        Cd = 0x28,
        Line = 0x2E,
        MasterLeft = 0x30,
        MasterRight = 0x31,
        VoiceLeft = 0x32,
        VoiceRight = 0x33,
        FmLeft = 0x34,
        FmRight = 0x35,
        CdLeft = 0x36,
        CdRight = 0x37,
        LineLeft = 0x38,
        LineRight = 0x39,
        MicrophoneLevel = 0x3A,
        PcSpeaker = 0x3B,
        OutputSwitches = 0x3C,
        InputSwitchesLeft = 0x3D,
        InputSwitchesRight = 0x3E,
        InputGainLeft = 0x3F,
        InputGainRight = 0x40,
        OutputGainLeft = 0x41,
        OutputGainRight = 0x42,
        AutomaticGainControl = 0x43,
        TrebleLeft = 0x44,
        TrebleRight = 0x45,
        BassLeft = 0x46,
        BassRight = 0x47,
        IrqSelect = 0x80,
        DmaSelect = 0x81,
        InterruptStatus = 0x82,
    };

    static constexpr uint8_t kStereoSwitch = 0x02;    // CT1345 register 0Eh
    static constexpr uint8_t kOutputFilterOff = 0x20; // CT1345 register 0Eh
    static constexpr uint8_t kHighLowPass = 0x08;     // CT1345 register 0Ch

    struct Resources {
        uint8_t irq = 5;
        uint8_t dma8 = 1;
        uint8_t dma16 = 5;
    };

    // `interrupt_status` gives the DSP's pending-interrupt bits for register 82h.
    SbMixer(Chip chip, Resources resources, std::function<uint8_t()> interrupt_status);

    void WriteIndex(uint8_t index) { index_ = index; }
    uint8_t ReadData() const { return Read(index_); }
    void WriteData(uint8_t value) { Write(index_, value); }

    uint8_t Read(uint8_t index) const;
    void Write(uint8_t index, uint8_t value);
    void Reset();

    Chip chip() const { return chip_; }
    // The CT1345 stereo switch; the other chips have none.
    bool stereo_output() const;

  private:
    // One register of a chip: the bits it keeps, the bits that always read 1, its reset value.
    struct Layout {
        uint8_t index;
        uint8_t kept;
        uint8_t reads_one;
        uint8_t reset;
    };
    const Layout* Find(uint8_t index) const;
    uint8_t ReadCompatibility(uint8_t index) const;
    bool WriteCompatibility(uint8_t index, uint8_t value);

    Chip chip_;
    Resources resources_;
    std::function<uint8_t()> interrupt_status_;
    uint8_t index_ = 0;
    std::array<uint8_t, 256> registers_{};
};

} // namespace pc
