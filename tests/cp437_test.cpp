#include "pc/host/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pc {
namespace {

// Decodes one UTF-8 character that must fill the whole string.
char32_t DecodeSingle(const std::string& text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() == 1 && byte(0) < 0x80)
        return byte(0);
    if (text.size() == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80)
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    if (text.size() == 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
        (byte(2) & 0xC0) == 0x80)
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    ADD_FAILURE() << "not one UTF-8 character: " << text;
    return 0;
}

TEST(Cp437, KnownGlyphsAsUtf8) {
    struct Case {
        uint8_t code;
        const char* utf8;
    };
    const Case cases[] = {
        {0x00, " "},
        {0x01, "\xE2\x98\xBA"}, // white smiling face
        {0x0F, "\xE2\x98\xBC"}, // sun
        {0x1F, "\xE2\x96\xBC"}, // down-pointing triangle
        {0x41, "A"},
        {0x7F, "\xE2\x8C\x82"}, // house
        {0x80, "\xC3\x87"},     // C cedilla
        {0x9E, "\xE2\x82\xA7"}, // peseta
        {0xB0, "\xE2\x96\x91"}, // light shade
        {0xC9, "\xE2\x95\x94"}, // double down and right
        {0xDB, "\xE2\x96\x88"}, // full block
        {0xDF, "\xE2\x96\x80"}, // upper half block
        {0xE1, "\xC3\x9F"},     // sharp s, which the ROM also uses as beta
        {0xFE, "\xE2\x96\xA0"}, // black square
        {0xFF, "\xC2\xA0"},     // no-break space
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Cp437ToUtf8(c.code), c.utf8) << "code " << int(c.code);
}

TEST(Cp437, EveryCodeIsOneDistinctPrintableCharacter) {
    std::set<char32_t> seen;
    for (int code = 0; code < 256; ++code) {
        char32_t decoded = DecodeSingle(Cp437ToUtf8(static_cast<uint8_t>(code)));
        EXPECT_EQ(decoded, Cp437ToUnicode(static_cast<uint8_t>(code))) << code;
        EXPECT_GE(decoded, 0x20u) << "control character for code " << code;
        EXPECT_FALSE(decoded >= 0x7F && decoded < 0xA0) << "control character for code " << code;
        if (code >= 0x20 && code < 0x7F) {
            EXPECT_EQ(decoded, static_cast<char32_t>(code));
        }
        if (code != 0x00) {
            EXPECT_TRUE(seen.insert(decoded).second) << "code " << code << " repeats a glyph";
        }
    }
}

} // namespace
} // namespace pc
