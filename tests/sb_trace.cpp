/*
 * Turns port events into forms that tests can compare, and builds movie files for them.
 * ParseTrace() reads events from text; DriverTokens() and MixerAccesses() then reduce an event
 * list, parsed or gathered elsewhere, to what was done to the sound card. Both follow the mixer's
 * index port through the list, because a data access means nothing without the index written
 * before it. Events must therefore be in time order and start early enough to include that index
 * write.
 */
#include "sb_trace.h"

#include <cstdio>
#include <sstream>

namespace sb_testing {

std::vector<PortEvent> ParseTrace(const std::string& text) {
    std::vector<PortEvent> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, first, second;
        PortEvent event;
        // Time is read as decimal. "1500 out 22C 42" gives time 1500, kind Out, port 22Ch and
        // value 42h.
        fields >> event.time >> kind >> first >> second;
        static const std::pair<const char*, PortEvent::Kind> kKinds[] = {
            {"in", PortEvent::In},        {"out", PortEvent::Out}, {"inw", PortEvent::InWord},
            {"outw", PortEvent::OutWord}, {"irq", PortEvent::Irq}, {"int", PortEvent::Int},
            {"eoi", PortEvent::Eoi},
        };
        bool known = false;
        for (const auto& [name, value] : kKinds)
            if (kind == name) {
                event.kind = value;
                known = true;
            }
        // Blank lines and unknown kinds are passed over before any number is converted. A known
        // kind without its first number makes std::stoul throw.
        if (!known)
            continue;
        event.port = static_cast<uint16_t>(std::stoul(first, nullptr, 16));
        // Kinds with a single number, such as "irq 5", keep the value at 0.
        if (!second.empty())
            event.value = static_cast<uint16_t>(std::stoul(second, nullptr, 16));
        events.push_back(event);
    }
    return events;
}

std::string Hex(uint8_t value) {
    // Two digits and the terminating zero; a byte never needs more.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::vector<std::string> DriverTokens(const std::vector<PortEvent>& events, uint16_t base) {
    std::vector<std::string> tokens;
    // -1 until an index is written, so earlier data writes give no token.
    int mixer_index = -1;
    for (const PortEvent& e : events) {
        if (e.kind != PortEvent::Out)
            continue;
        if (e.port == base + 0x0C) {
            // Port numbers here depend on the base, while the two DMA mode ports below are fixed.
            tokens.push_back(Hex(static_cast<uint8_t>(e.value)));
        } else if (e.port == 0x0B || e.port == 0xD6) {
            // Only the 1 that begins the pulse counts; the 0 that ends it would give a second
            // token.
            tokens.push_back("dma " + Hex(static_cast<uint8_t>(e.value)));
        } else if (e.port == base + 0x06 && e.value == 1) {
            tokens.push_back("reset");
        } else if (e.port == base + 0x04) {
            mixer_index = e.value;
        } else if (e.port == base + 0x05) {
            // Bits outside the mask are dropped: 33h written to register 0Eh becomes "0E=22".
            if (mixer_index == 0x0C)
                tokens.push_back("0C=" + Hex(static_cast<uint8_t>(e.value & 0x08)));
            else if (mixer_index == 0x0E)
                tokens.push_back("0E=" + Hex(static_cast<uint8_t>(e.value & 0x22)));
        }
    }
    return tokens;
}

std::vector<MixerAccess> MixerAccesses(const std::vector<PortEvent>& events, uint16_t base) {
    std::vector<MixerAccess> accesses;
    int index = -1;
    for (size_t i = 0; i < events.size(); ++i) {
        const PortEvent& e = events[i];
        if (e.IsOut(base + 4)) {
            // An index of 82h hides the data accesses after it until another index is written.
            index = e.value;
        } else if (index >= 0 && index != 0x82 && (e.IsOut(base + 5) || e.IsIn(base + 5))) {
            accesses.push_back({e.kind == PortEvent::Out, static_cast<uint8_t>(index),
                                static_cast<uint8_t>(e.value), i});
        }
    }
    return accesses;
}

std::string MovieBytes(uint16_t sample_rate, uint16_t chunk, int frames) {
    // The header is 12 bytes, its two 16-bit numbers low byte first: a rate of 22050 (5622h) is
    // stored as 22h 56h.
    std::string bytes = "KSQF";
    bytes += static_cast<char>(sample_rate & 0xFF);
    bytes += static_cast<char>(sample_rate >> 8);
    bytes += static_cast<char>(chunk & 0xFF);
    bytes += static_cast<char>(chunk >> 8);
    bytes += '\0';
    bytes += static_cast<char>(40);
    bytes += static_cast<char>(25);
    bytes += '\0';
    for (int f = 0; f < frames; ++f) {
        // 40 x 25 = 1000 cells of two bytes, so a file has 12 + frames x (2000 + chunk) bytes.
        for (int cell = 0; cell < 1000; ++cell) {
            bytes += static_cast<char>('A' + f % 26);
            bytes += static_cast<char>(0x1F);
        }
        // The pattern shifts by one from frame to frame, so neighbouring audio chunks differ:
        // sample 2 is 14 in frame 0 and 15 in frame 1.
        for (int s = 0; s < chunk; ++s)
            bytes += static_cast<char>((s * 7 + f) & 0xFF);
    }
    return bytes;
}

} // namespace sb_testing
