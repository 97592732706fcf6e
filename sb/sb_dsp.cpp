#include "sb/sb_dsp.h"

#include "support/bios_data.h"
#include "support/dos.h"
#include "support/machine.h"

#include <optional>

namespace sb {

uint16_t BasePort = 0;
uint8_t Irq = 0;
uint16_t Dma8 = 0;
uint16_t Dma16 = 0;
uint16_t DspVersion = 0;
uint16_t Emu8000Port = 0;

void ResetDspState() {
    BasePort = 0;
    Irq = 0;
    Dma8 = 0;
    Dma16 = 0;
    DspVersion = 0;
    Emu8000Port = 0;
}

namespace {

// The BIOS starts its count again at 0 once it reaches a day's worth of ticks.
constexpr uint32_t kTicksPerDay = 0x1800B0;

constexpr uint8_t kBusy = 0x80;
constexpr uint8_t kVersionCommand = 0xE1;

// Reads `port` until bit 7 is clear (or, with `want_set`, set). The read that completes 65,536
// is not looked at, so at most 65,535 reads are tested.
bool WaitForStatus(uint16_t port, bool want_set) {
    uint16_t count = 0;
    for (;;) {
        uint8_t status = support::PortIn(port);
        ++count;
        if (count == 0)
            return false;
        if (((status & kBusy) != 0) == want_set)
            return true;
    }
}

// The DSP's answers to E1h are read straight from the data port: the AAh that the reset left in
// its latch stands for "nothing yet". A DSP that never answers gives up after as many reads as
// a status wait, and the byte counts as 0.
std::optional<uint8_t> ReadVersionByte() {
    uint16_t data_port = static_cast<uint16_t>(BasePort + kDspReadDataPort);
    for (uint16_t tries = 0xFFFF; tries != 0; --tries) {
        uint8_t value = support::PortIn(data_port);
        if (value != kDspReady)
            return value;
    }
    return std::nullopt;
}

uint8_t CharacterValue(char c) {
    return (c >= '0' && c <= '9') ? static_cast<uint8_t>(c - '0') : 0;
}

// The character at `index`, or nothing when the text is shorter.
uint8_t ValueAt(std::string_view text, size_t index) {
    return index < text.size() ? CharacterValue(text[index]) : 0;
}

} // namespace

bool SbWriteDsp(uint8_t value) {
    uint16_t port = static_cast<uint16_t>(BasePort + kDspWritePort);
    if (!WaitForStatus(port, false))
        return false;
    support::PortOut(port, value);
    return true;
}

uint8_t SbReadDsp() {
    if (!WaitForStatus(static_cast<uint16_t>(BasePort + kDspReadStatusPort), true))
        return 0;
    return support::PortIn(static_cast<uint16_t>(BasePort + kDspReadDataPort));
}

bool SbResetDsp() {
    uint16_t port = static_cast<uint16_t>(BasePort + kDspResetPort);
    support::PortOut(port, 1);
    WaitTicks(2);
    support::PortOut(port, 0);
    return SbReadDsp() == kDspReady;
}

uint16_t SbReadDspVersion() {
    SbWriteDsp(kVersionCommand);
    std::optional<uint8_t> major = ReadVersionByte();
    if (!major)
        return 0;
    uint8_t minor = ReadVersionByte().value_or(0);
    return static_cast<uint16_t>(*major << 8 | minor);
}

void MixerWrite(uint8_t index, uint8_t value) {
    support::PortOut(static_cast<uint16_t>(BasePort + kMixerIndexPort), index);
    support::PortOut(static_cast<uint16_t>(BasePort + kMixerDataPort), value);
}

uint8_t MixerRead(uint8_t index) {
    support::PortOut(static_cast<uint16_t>(BasePort + kMixerIndexPort), index);
    return support::PortIn(static_cast<uint16_t>(BasePort + kMixerDataPort));
}

uint32_t BiosTicks() {
    uint16_t low = support::PeekWord(support::kBiosTickCount);
    uint16_t high = support::PeekWord(support::kBiosTickCount + 2);
    return static_cast<uint32_t>(high) << 16 | low;
}

namespace {

// Polls without a new tick after which the wait starts to watch the timer chip itself: more
// than a tick period on any machine this runs on.
constexpr uint32_t kStalledPolls = 32768;
// While it watches, the timer's counter is read once every this many polls.
constexpr uint32_t kTimerReadPolls = 64;

// Channel 0's counter, latched and read low byte first.
uint16_t TimerCount() {
    support::PortOut(0x43, 0x00);
    uint8_t low = support::PortIn(0x40);
    uint8_t high = support::PortIn(0x40);
    return static_cast<uint16_t>(high << 8 | low);
}

} // namespace

void WaitTicks(uint8_t ticks, const volatile bool* early_end) {
    // Only the timer's interrupt moves the count. The exit chain can run with interrupts
    // disabled (after Ctrl-Break), and a wait there would never end, so the wait lets the
    // timer in and gives the caller its flags back afterwards.
    uint16_t flags = support::SaveFlags();
    support::EnableInterrupts();
    uint32_t start = BiosTicks();
    uint32_t seen = start;
    uint32_t polls_since_tick = 0;
    // Should the count stop (its interrupt taken over or masked), the timer chip still counts:
    // its counter runs down twice per tick period in the BIOS's square-wave mode, so the wait
    // ends after 2 x (ticks + 1) such runs, a little more than the ticks asked for.
    uint16_t last_count = 0;
    uint32_t timer_runs = 0;
    for (;;) {
        if (early_end && *early_end)
            break;
        uint32_t now = BiosTicks();
        uint32_t elapsed = now >= start ? now - start : now + kTicksPerDay - start;
        if (elapsed >= ticks)
            break;
        if (now != seen) {
            seen = now;
            polls_since_tick = 0;
            timer_runs = 0;
        } else if (++polls_since_tick >= kStalledPolls &&
                   (polls_since_tick - kStalledPolls) % kTimerReadPolls == 0) {
            uint16_t count = TimerCount();
            // A count higher than the last one has been reloaded: one more run down.
            if (polls_since_tick > kStalledPolls && count > last_count)
                ++timer_runs;
            last_count = count;
            if (timer_runs >= 2 * (uint32_t{ticks} + 1))
                break;
        }
        support::Poll();
    }
    support::RestoreFlags(flags);
}

bool ParseBlaster() {
    return ParseBlasterText(support::GetEnvironment("BLASTER").value_or(""));
}

bool ParseBlasterText(std::string_view blaster) {
    if (blaster.empty())
        return false;
    std::string text(blaster);
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');

    size_t d = text.find('D');
    if (d == std::string::npos)
        return false;
    Dma8 = ValueAt(text, d + 1);

    size_t h = text.find('H');
    if (h != std::string::npos)
        Dma16 = ValueAt(text, h + 1);

    size_t i = text.find('I');
    if (i == std::string::npos)
        return false;
    Irq = ValueAt(text, i + 1);
    if (i + 2 < text.size() && text[i + 2] != ' ')
        Irq = static_cast<uint8_t>(10 * Irq + CharacterValue(text[i + 2]));

    // A base port cut short by the end of the text is no setting to go on: the few digits there
    // would name a port of the system board (the DMA controller's, for "A2"), not the card's.
    size_t a = text.find('A');
    if (a == std::string::npos || a + 3 >= text.size())
        return false;
    BasePort = HexToWord(std::string_view(text).substr(a + 1, 3));
    return true;
}

uint16_t HexToWord(std::string_view text) {
    uint16_t result = 0;
    for (char c : text) {
        uint16_t digit = (c >= '0' && c <= '9') ? static_cast<uint16_t>(c - 0x30)
                                                : static_cast<uint16_t>(c - 0x37);
        result = static_cast<uint16_t>(result * 16 + digit);
    }
    return result;
}

bool ProbeEmu8000(uint8_t k) {
    uint16_t base = static_cast<uint16_t>(0x600 + 0x20 * k);
    uint16_t pointer = static_cast<uint16_t>(base + 0x802);
    uint16_t data1 = static_cast<uint16_t>(base + 0x400);
    uint16_t data3 = static_cast<uint16_t>(base + 0x800);

    support::PortOutWord(pointer, 0x00E0);
    support::PortInWord(data3);
    if ((support::PortInWord(data3) & 0x000F) != 0x000C)
        return false;
    support::PortOutWord(pointer, 0x003D);
    if ((support::PortInWord(data1) & 0x007E) != 0x0058)
        return false;
    support::PortOutWord(pointer, 0x003E);
    return (support::PortInWord(data1) & 0x0003) == 0x0003;
}

void SbCardName(std::string& text) {
    if (DspVersion >= 0x040D)
        text = "Soundblaster Live!";
    else if (DspVersion >= 0x0400)
        text = Emu8000Port != 0 ? "Soundblaster AWE32/64" : "Soundblaster 16";
    else if (DspVersion >= 0x0301)
        text = "Soundblaster Pro 2.0";
    else if (DspVersion == 0x0300)
        text = "Soundblaster Pro";
    else if (DspVersion >= 0x0210)
        text = "Soundblaster 2.1";
    else if (DspVersion >= 0x0200)
        text = "Soundblaster 2.0";
}

} // namespace sb
