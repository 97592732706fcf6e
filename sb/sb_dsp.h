// The driver's lowest layer: byte access to the card's DSP and mixer, the BIOS tick count for
// its waits, the card's resources from BLASTER, the DSP reset and version read, the EMU8000
// probe, and the model name for the DSP version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sb {

// The card's registers, as offsets from BasePort.
inline constexpr uint16_t kMixerIndexPort = 0x04;
inline constexpr uint16_t kMixerDataPort = 0x05;
inline constexpr uint16_t kDspResetPort = 0x06;
inline constexpr uint16_t kDspReadDataPort = 0x0A;
inline constexpr uint16_t kDspWritePort = 0x0C; // write: command or data; read: busy in bit 7
inline constexpr uint16_t kDspReadStatusPort = 0x0E;
inline constexpr uint16_t kDspAck16Port = 0x0F;

// What the DSP puts in its read buffer once a reset is over.
inline constexpr uint8_t kDspReady = 0xAA;

// The card's resources and identity, as detection and SbInit found them.
extern uint16_t BasePort;
extern uint8_t Irq;
extern uint16_t Dma8;
extern uint16_t Dma16;
// Major version in the high byte, minor in the low byte (DSP 4.13 is 040Dh).
extern uint16_t DspVersion;
// 0, or the base port of the EMU8000 that answered the probe.
extern uint16_t Emu8000Port;

// The DSP version classes that decide which commands and which mixer layout the card has.
inline bool Dsp4xx() {
    return DspVersion >= 0x0400;
}
inline bool Dsp3xx() {
    return DspVersion >= 0x0300 && DspVersion < 0x0400;
}
inline bool Dsp2xx() {
    return DspVersion >= 0x0200 && DspVersion < 0x0300;
}

bool SbWriteDsp(uint8_t value);
// 0 when nothing came in time.
uint8_t SbReadDsp();
// True when the DSP answered its reset with AAh.
bool SbResetDsp();
// A DSP that does not answer reads as version 0.
uint16_t SbReadDspVersion();
void MixerWrite(uint8_t index, uint8_t value);
uint8_t MixerRead(uint8_t index);

uint32_t BiosTicks();
// Waits until `ticks` BIOS ticks have passed, or sooner once `*early_end` is true (null: no
// early end). The wait also ends across midnight, when the count starts again at 0, and when the
// count stops moving (its interrupt taken over): then after about ticks + 1 tick periods counted
// on the timer chip itself.
void WaitTicks(uint8_t ticks, const volatile bool* early_end = nullptr);

// The default detection routine: the card's resources from the BLASTER variable.
bool ParseBlaster();
// The same, on a given text instead of the environment's.
bool ParseBlasterText(std::string_view text);
uint16_t HexToWord(std::string_view text);

// Probes for an EMU8000 at 600h + 20h x k.
bool ProbeEmu8000(uint8_t k);

// Writes the model name for DspVersion into `text`; below 2.00 leaves it as it was.
void SbCardName(std::string& text);

// Puts this module's state back to its program-load values (for tests).
void ResetDspState();

} // namespace sb
