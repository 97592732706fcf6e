// The driver's pieces that need no card: the BLASTER text, its hexadecimal port, and the model
// names by DSP version.
#include "player/kesplay_program.h"
#include "sb/sb_dsp.h"
#include "sb/sb_startup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Resources {
    uint16_t base;
    uint8_t irq;
    uint16_t dma8;
    uint16_t dma16;
};

Resources Current() {
    return {sb::BasePort, sb::Irq, sb::Dma8, sb::Dma16};
}

// Fields already stored stay when a later one is missing: each case starts from these.
constexpr Resources kBefore = {0x999, 99, 9, 7};

void Preset() {
    player::ResetKesplay();
    sb::BasePort = kBefore.base;
    sb::Irq = kBefore.irq;
    sb::Dma8 = kBefore.dma8;
    sb::Dma16 = kBefore.dma16;
}

TEST(ParseBlaster, FieldsAnywhereInAnyOrderAndCase) {
    struct Case {
        const char* text;
        bool found;
        Resources after;
    } cases[] = {
        {"A220 I5 D1 H5 T6", true, {0x220, 5, 1, 5}},
        {"a240 i10 d3", true, {0x240, 10, 3, kBefore.dma16}},
        {"T6 H6 D0 I7 A2A0", true, {0x2A0, 7, 0, 6}},
        {"A220 D1 I5", true, {0x220, 5, 1, kBefore.dma16}},
        {"A220 I5 D1", true, {0x220, 5, 1, kBefore.dma16}},
        // A digit that is not one counts as 0.
        {"A220 Ix DZ", true, {0x220, 0, 0, kBefore.dma16}},
        {"", false, kBefore},
        {"A220 I5 H5 T6", false, kBefore},
        // Stored in the order D, H, I, A: what came before the missing field stays.
        {"A220 D1 H5 T6", false, {kBefore.base, kBefore.irq, 1, 5}},
        {"I5 D1 H6", false, {kBefore.base, 5, 1, 6}},
        // A port cut short by the end of the text is no port.
        {"I5 D1 A22", false, {kBefore.base, 5, 1, kBefore.dma16}},
        {"I5 D1 A", false, {kBefore.base, 5, 1, kBefore.dma16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Preset();
        EXPECT_EQ(sb::ParseBlasterText(c.text), c.found);
        Resources r = Current();
        EXPECT_EQ(r.base, c.after.base);
        EXPECT_EQ(r.irq, c.after.irq);
        EXPECT_EQ(r.dma8, c.after.dma8);
        EXPECT_EQ(r.dma16, c.after.dma16);
    }
}

TEST(HexToWord, DigitsAndLettersWithSixteenBitWrap) {
    EXPECT_EQ(sb::HexToWord("220"), 0x220);
    EXPECT_EQ(sb::HexToWord("2A0"), 0x2A0);
    EXPECT_EQ(sb::HexToWord("FFFF"), 0xFFFF);
    EXPECT_EQ(sb::HexToWord("10000"), 0x0000);
    EXPECT_EQ(sb::HexToWord(""), 0);
    // A blank is code 20h, so its "digit" is 20h - 37h: the sum wraps in 16 bits.
    EXPECT_EQ(sb::HexToWord("2 0"), static_cast<uint16_t>(0x200 + (0x20 - 0x37) * 16));
}

TEST(SbCardName, NameByDspVersionAndEmu8000) {
    struct Case {
        uint16_t version;
        uint16_t emu8000;
        const char* name;
    } cases[] = {
        {0x0200, 0, "Soundblaster 2.0"},
        {0x0201, 0, "Soundblaster 2.0"},
        {0x020F, 0, "Soundblaster 2.0"},
        {0x0210, 0, "Soundblaster 2.1"},
        {0x02FF, 0, "Soundblaster 2.1"},
        {0x0300, 0, "Soundblaster Pro"},
        {0x0301, 0, "Soundblaster Pro 2.0"},
        {0x0302, 0, "Soundblaster Pro 2.0"},
        {0x0400, 0, "Soundblaster 16"},
        {0x0404, 0, "Soundblaster 16"},
        {0x0404, 0x620, "Soundblaster AWE32/64"},
        {0x040C, 0x600, "Soundblaster AWE32/64"},
        {0x040D, 0, "Soundblaster Live!"},
        {0x040D, 0x620, "Soundblaster Live!"},
        {0xFFFF, 0, "Soundblaster Live!"},
        {0x01FF, 0, "as it was"},
        {0x0105, 0x620, "as it was"},
    };
    for (const Case& c : cases) {
        sb::DspVersion = c.version;
        sb::Emu8000Port = c.emu8000;
        std::string text = "as it was";
        sb::SbCardName(text);
        EXPECT_EQ(text, c.name) << std::hex << c.version;
    }
    player::ResetKesplay();
}

} // namespace
