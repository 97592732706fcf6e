// Reading what the sound driver did from the machine's port events: trace files of black-box
// runs, or the events an in-process machine reports, in one form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sb_testing {

struct PortEvent {
    enum Kind : uint8_t { In, Out, InWord, OutWord, Irq, Int, Eoi };
    int64_t time = 0;
    Kind kind = Out;
    uint16_t port = 0; // the port, or the line / vector
    uint16_t value = 0;

    bool IsOut(uint16_t p) const { return kind == Out && port == p; }
    bool IsIn(uint16_t p) const { return kind == In && port == p; }
};

// One event a line: "TIME out PORT VALUE", "TIME irq N", ..., every number after the time in
// hexadecimal.
std::vector<PortEvent> ParseTrace(const std::string& text);

// The driver's work as tokens: each byte written to the DSP ("42"), each DMA mode byte at
// either controller ("dma 59"), each DSP reset pulse ("reset"), and each write of the mixer
// bits the driver itself changes ("0E=20": registers 0Ch and 0Eh, only bits 3, and 1 and 5).
// Reads are left out, and so are mixer accesses of the interrupt handler.
std::vector<std::string> DriverTokens(const std::vector<PortEvent>& events, uint16_t base = 0x220);

// "XX" for a byte.
std::string Hex(uint8_t value);

// A movie file: header, then `frames` chunks of a frame and `chunk` audio bytes.
std::string MovieBytes(uint16_t sample_rate, uint16_t chunk, int frames);

// Mixer reads (index, value) and writes, in order, leaving out the handler's status reads.
struct MixerAccess {
    bool write;
    uint8_t index;
    uint8_t value;
    size_t position; // index into the events
};
std::vector<MixerAccess> MixerAccesses(const std::vector<PortEvent>& events, uint16_t base = 0x220);

} // namespace sb_testing
