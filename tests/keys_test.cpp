/*
 * Checks three ways of making key strokes, each a pair of ASCII code and scan code: single words
 * through KeyFromName, timed scripts through ParseKeyScript, and raw terminal bytes through
 * TerminalKeyDecoder. Scripts are built from the same words as the name tests, with @ words in
 * seconds setting the time for the keys after them. The decoder keeps state between calls: bytes
 * go in with Feed, keys come out of Next until it gives nothing, and an undecided tail stays
 * inside until more bytes or a Flush settle it.
 */
#include "pc/chips/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

TEST(KeyFromName, CharactersAndNames) {
    struct Case {
        const char* word;
        uint8_t ascii;
        uint8_t scan;
    };
    // The scan code names the physical key and ASCII the character, so a shifted pair differs only
    // in ASCII: 1 and ! are 0x31 and 0x21, both on scan 0x02. Keys that produce no character, such
    // as F1 and the arrows, carry ASCII 0. Names match in either case for Enter, but single
    // letters keep theirs.
    const Case cases[] = {
        {"a", 0x61, 0x1E},      {"A", 0x41, 0x1E},         {"z", 0x7A, 0x2C},
        {"m", 0x6D, 0x32},      {"1", 0x31, 0x02},         {"!", 0x21, 0x02},
        {"0", 0x30, 0x0B},      {")", 0x29, 0x0B},         {"=", 0x3D, 0x0D},
        {"+", 0x2B, 0x0D},      {"`", 0x60, 0x29},         {"~", 0x7E, 0x29},
        {"'", 0x27, 0x28},      {"\"", 0x22, 0x28},        {"\\", 0x5C, 0x2B},
        {"|", 0x7C, 0x2B},      {"/", 0x2F, 0x35},         {"?", 0x3F, 0x35},
        {"[", 0x5B, 0x1A},      {"}", 0x7D, 0x1B},         {";", 0x3B, 0x27},
        {"<", 0x3C, 0x33},      {"@", 0x40, 0x03},         {"Enter", 0x0D, 0x1C},
        {"enter", 0x0D, 0x1C},  {"Esc", 0x1B, 0x01},       {"Space", 0x20, 0x39},
        {"Tab", 0x09, 0x0F},    {"Backspace", 0x08, 0x0E}, {"F1", 0x00, 0x3B},
        {"F5", 0x00, 0x3F},     {"F10", 0x00, 0x44},       {"Up", 0x00, 0x48},
        {"Down", 0x00, 0x50},   {"Left", 0x00, 0x4B},      {"Right", 0x00, 0x4D},
        {"Ctrl-C", 0x03, 0x2E},
    };
    for (const Case& c : cases) {
        std::optional<KeyStroke> key = KeyFromName(c.word);
        // Stops the test here, because the next lines dereference the optional.
        ASSERT_TRUE(key.has_value()) << c.word;
        EXPECT_EQ(key->ascii, c.ascii) << c.word;
        EXPECT_EQ(key->scan, c.scan) << c.word;
    }
    // The scan code is the high byte and ASCII the low byte: 0x1C and 0x0D make 0x1C0D.
    EXPECT_EQ(KeyFromName("Enter")->word(), 0x1C0D);
}

TEST(KeyFromName, RejectsOtherWords) {
    // F0 and F11 lie just outside the accepted F1 to F10. A literal space is refused although the
    // word Space is accepted, and so is a raw control byte, although Ctrl-C can be spelled out.
    for (const char* word : {"", " ", "ab", "F0", "F11", "Return", "Ctrl-", "\xC3\xA9", "\x01"})
        EXPECT_FALSE(KeyFromName(word).has_value()) << word;
}

TEST(ParseKeyScript, TimesApplyToTheKeysAfterThem) {
    std::string error;
    // A time stays in force until the next one, so b shares 1.5 s with Enter. The closing @5 has
    // no key after it and adds no entry, which leaves five keys. Tabs and newlines separate words
    // just as spaces do.
    auto keys = ParseKeyScript("a @1.5 Enter\tb\n@2 F1 @4.35 Esc @5", &error);
    ASSERT_TRUE(keys.has_value()) << error;
    ASSERT_EQ(keys->size(), 5u);
    // A key ahead of the first @ has no time at all, which is different from time zero.
    EXPECT_EQ((*keys)[0].at_ns, std::nullopt);
    EXPECT_EQ((*keys)[0].key, (KeyStroke{'a', 0x1E}));
    EXPECT_EQ((*keys)[1].at_ns, 1'500'000'000);
    EXPECT_EQ((*keys)[1].key, (KeyStroke{0x0D, 0x1C}));
    EXPECT_EQ((*keys)[2].at_ns, 1'500'000'000);
    EXPECT_EQ((*keys)[3].at_ns, 2'000'000'000);
    EXPECT_EQ((*keys)[3].key, (KeyStroke{0, 0x3B}));
    // 4.35 has no exact binary fraction: converted through floating point it loses a nanosecond.
    EXPECT_EQ((*keys)[4].at_ns, 4'350'000'000);
}

TEST(ParseKeyScript, ExactDecimalTimes) {
    struct Case {
        const char* script;
        int64_t at_ns;
    };
    // Nine decimals reach a single nanosecond, and the digits before the point may be left out.
    // The last row is the latest time accepted: one nanosecond more would be 9223372036 s, which
    // the error test expects to be refused.
    const Case cases[] = {
        {"@1.005 x", 1'005'000'000},
        {"@0.000000001 x", 1},
        {"@12 x", 12'000'000'000},
        {"@.25 x", 250'000'000},
        {"@9223372035.999999999 x", 9'223'372'035'999'999'999},
    };
    for (const Case& c : cases) {
        // A caller that doesn't want the message may pass null for it.
        auto keys = ParseKeyScript(c.script, nullptr);
        ASSERT_TRUE(keys.has_value()) << c.script;
        ASSERT_EQ(keys->size(), 1u);
        EXPECT_EQ((*keys)[0].at_ns, c.at_ns) << c.script;
    }
}

TEST(ParseKeyScript, EmptyScript) {
    // A script of blanks alone is a valid script with no keys, not an error.
    auto keys = ParseKeyScript(" \t ", nullptr);
    ASSERT_TRUE(keys.has_value());
    EXPECT_TRUE(keys->empty());
}

TEST(ParseKeyScript, ErrorsNameTheWord) {
    struct Case {
        const char* script;
        const char* word;
    };
    // The time rows fail for a second point, a letter, a sign, a point without digits, a tenth
    // decimal, a value too large and a time earlier than the one before it. "@x" shows that a bad
    // time is refused even when no key follows.
    const Case cases[] = {
        {"a Foo b", "Foo"},
        {"@1.2.3 a", "@1.2.3"},
        {"@x", "@x"},
        {"@-1 a", "@-1"},
        {"@.", "@."},
        {"@1.0000000001 a", "@1.0000000001"},
        {"@9223372036 a", "@9223372036"},
        {"@2 a @1 b", "@1"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseKeyScript(c.script, &error).has_value()) << c.script;
        EXPECT_NE(error.find(c.word), std::string::npos) << c.script << ": " << error;
        // The message has to stay on a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Takes the decoder by reference so that a half-received sequence survives for the next Feed. An
// empty result can mean that the input is used up or that the decoder is waiting for the rest of a
// sequence.
std::vector<KeyStroke> DecodeAll(TerminalKeyDecoder& decoder) {
    std::vector<KeyStroke> keys;
    while (std::optional<KeyStroke> key = decoder.Next())
        keys.push_back(*key);
    return keys;
}

// Uses a fresh decoder and never flushes, so bytes ending in an unfinished sequence would leave
// that tail out of the result.
std::vector<KeyStroke> Decode(const std::string& bytes) {
    TerminalKeyDecoder decoder;
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return DecodeAll(decoder);
}

constexpr KeyStroke kUp{0, 0x48};
constexpr KeyStroke kDown{0, 0x50};
constexpr KeyStroke kLeft{0, 0x4B};
constexpr KeyStroke kRight{0, 0x4D};
constexpr KeyStroke kEnter{0x0D, 0x1C};
constexpr KeyStroke kEsc{0x1B, 0x01};
constexpr KeyStroke kBackspace{0x08, 0x0E};
constexpr KeyStroke kF1{0, 0x3B};

TEST(TerminalKeyDecoder, BytesAndSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<KeyStroke> keys;
    };
    // CR and LF each count as Enter, so "\r\n" gives two. A control byte takes the scan code of
    // its letter: 0x01 comes out with 0x1E, the A key. Modifier parameters are ignored, so
    // "\x1b[1;5C" is a plain Right. An unknown sequence is swallowed through its final byte, which
    // is why the z of "\x1b[5;3z" does not appear as a key.
    const Case cases[] = {
        {"printable", "aZ ", {{'a', 0x1E}, {'Z', 0x2C}, {' ', 0x39}}},
        {"line ends", "\r\n", {kEnter, kEnter}},
        {"backspace", std::string("\x7f\x08"), {kBackspace, kBackspace}},
        {"tab", "\t", {{0x09, 0x0F}}},
        {"ctrl letters", "\x01\x03\x1a", {{0x01, 0x1E}, {0x03, 0x2E}, {0x1A, 0x2C}}},
        {"csi arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kUp, kDown, kRight, kLeft}},
        {"ss3 arrows", "\x1bOA\x1bOD", {kUp, kLeft}},
        {"modified arrow", "\x1b[1;5C", {kRight}},
        {"ss3 f1-f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {kF1, {0, 0x3C}, {0, 0x3D}, {0, 0x3E}}},
        {"f5-f10",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {{0, 0x3F}, {0, 0x40}, {0, 0x41}, {0, 0x42}, {0, 0x43}, {0, 0x44}}},
        {"linux console f1", "\x1b[[A", {kF1}},
        {"unknown sequence dropped", "\x1b[99~x\x1b[5;3z", {{'x', 0x2D}}},
        {"esc before a key", "\x1bx", {kEsc, {'x', 0x2D}}},
        {"esc esc arrow", "\x1b\x1b[A", {kEsc, kUp}},
        {"utf-8 dropped", "\xC3\xA9!", {{'!', 0x02}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(TerminalKeyDecoder, SequenceSplitAcrossReads) {
    const std::string stream = "ab\x1b[A\x1bOP\x1b[15~\r\x1b[1;5D";
    std::vector<KeyStroke> whole = Decode(stream);
    // The seven are a, b, Up, F1, F5, Enter and Left.
    ASSERT_EQ(whole.size(), 7u);
    TerminalKeyDecoder decoder;
    std::vector<KeyStroke> piecewise;
    for (char c : stream) {
        auto byte = static_cast<uint8_t>(c);
        decoder.Feed(&byte, 1);
        // Draining after every byte makes the decoder stop at each possible split; giving out Esc
        // too early would break the match with the whole stream.
        for (KeyStroke key : DecodeAll(decoder))
            piecewise.push_back(key);
    }
    EXPECT_EQ(piecewise, whole);
    EXPECT_FALSE(decoder.has_partial_sequence());
}

TEST(TerminalKeyDecoder, LoneEscapeWaitsForFlush) {
    TerminalKeyDecoder decoder;
    const uint8_t esc = 0x1B;
    decoder.Feed(&esc, 1);
    // A lone 0x1B may be the Esc key or the start of a sequence, so nothing comes out until more
    // bytes or a Flush decide it.
    EXPECT_EQ(decoder.Next(), std::nullopt);
    EXPECT_TRUE(decoder.has_partial_sequence());
    decoder.Flush();
    EXPECT_EQ(decoder.Next(), kEsc);
    EXPECT_EQ(decoder.Next(), std::nullopt);
    EXPECT_FALSE(decoder.has_partial_sequence());
}

TEST(TerminalKeyDecoder, FlushEndsAnUnfinishedSequence) {
    TerminalKeyDecoder decoder;
    const std::string bytes = "q\x1b[";
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(decoder.Next(), (KeyStroke{'q', 0x10}));
    EXPECT_EQ(decoder.Next(), std::nullopt);
    decoder.Flush();
    // Flushing turns the held bytes into separate keys instead of dropping them: 0x1B becomes Esc
    // and 0x5B becomes the [ key.
    EXPECT_EQ(DecodeAll(decoder), (std::vector<KeyStroke>{kEsc, {'[', 0x1A}}));
}

} // namespace
} // namespace pc
