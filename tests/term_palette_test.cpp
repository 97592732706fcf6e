/*
 * Checks, against a fake terminal, that the adapter's sixteen colours can be put into a terminal's
 * palette and the former ones put back. The round trip has a fixed order: ask for the palette,
 * read the answers, set the adapter's colours, then restore from what was read; asking later would
 * record the adapter's colours as the terminal's own. The remaining tests feed raw input to the
 * splitter that parts such answers from typed keys, which keeps unfinished sequences between calls
 * and appends to the caller's strings.
 */
#include "pc/host/term_palette.h"

#include "fake_terminal.h"
#include "pc/colour/colour.h"
#include "pc/host/term_renderer.h"
#include "pc/host/term_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

using Palette = FakeTerminal::Palette;
using Answering = FakeTerminal::Answering;

// The terminal's answers to the palette questions, as the terminal sends them.
std::string AskedOf(FakeTerminal& terminal) {
    terminal.Apply(PaletteQuestions());
    // The message after << is evaluated only on failure, so front() is not reached while the list
    // is empty.
    EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
    return terminal.answers();
}

TEST(TerminalPalette, TheSixteenColourViewShowsTheAdaptersColours) {
    // Every attribute colour as a background, with another as the letter on it.
    Screen screen(80, 25);
    // Colour 6 gives attribute 0x69: background 6, letter 9. No colour equals 15 minus itself, so
    // letter and background always differ, and each colour appears once in both roles.
    for (int color = 0; color < 16; ++color)
        screen.Put(0, color, 'X', static_cast<uint8_t>(color << 4 | (15 - color)));
    // While blinking is enabled, attribute bit 7 means blink, leaving only backgrounds 0 to 7; the
    // upper eight need it off.
    screen.text.blink_enabled = false;
    TermRenderer renderer(ColorMode::Basic16, TermView::Text);
    FakeTerminal terminal(80, 25);
    terminal.Apply(renderer.Render(*screen, 80, 25, true));
    // Resolves a cell's colours through the palette at the time of the call, so the same cells can
    // be checked again after the palette changes, without another render.
    const auto shown = [&](int color, bool foreground) {
        const FakeTerminal::Cell& cell = terminal.at(0, color);
        return terminal.Shown(foreground ? cell.foreground : cell.background, foreground);
    };
    // The terminal's own palette is not the adapter's (its yellow stands for brown).
    EXPECT_NE(shown(6, false), kCgaPalette[6]);

    terminal.Apply(CgaPaletteSetting());
    ASSERT_TRUE(terminal.problems().empty()) << terminal.problems().front();
    for (int color = 0; color < 16; ++color) {
        EXPECT_EQ(shown(color, false), kCgaPalette[color]) << "background " << color;
        EXPECT_EQ(shown(color, true), kCgaPalette[15 - color]) << "foreground " << 15 - color;
    }
}

TEST(TerminalPalette, RestoringPutsBackWhatTheTerminalHad) {
    // A palette a theme set while the terminal ran, in entries 1, 3 and 12.
    Palette themed = FakeTerminal::kDefaultPalette;
    themed[1] = 0xCC241D;
    themed[3] = 0xD79921;
    themed[12] = 0x83A598;
    // Must spell the same colours as the entries above: 0xCC241D is cc/24/1d.
    const std::string theme = "\x1b]4;1;rgb:cc/24/1d\x1b\\\x1b]4;3;rgb:d7/99/21\x1b\\"
                              "\x1b]4;12;rgb:83/a5/98\x1b\\";
    struct Case {
        const char* name;
        Answering answering;
        bool themed;
        Palette after;
    };
    const Case cases[] = {
        {"xterm, defaults", Answering::Xterm, false, FakeTerminal::kDefaultPalette},
        {"xterm, themed", Answering::Xterm, true, themed},
        {"tmux, defaults", Answering::Tmux33, false, FakeTerminal::kDefaultPalette},
        {"tmux, themed", Answering::Tmux33, true, themed},
        {"silent, defaults", Answering::Silent, false, FakeTerminal::kDefaultPalette},
        // Where nothing answers, entries go back to the terminal's defaults: a theme set at run
        // time is lost, the one price of the reset.
        {"silent, themed", Answering::Silent, true, FakeTerminal::kDefaultPalette},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal terminal(80, 25);
        terminal.set_answering(c.answering);
        if (c.themed)
            terminal.Apply(theme);
        PaletteAnswers answers = ReadPaletteAnswers(AskedOf(terminal));
        terminal.Apply(CgaPaletteSetting());
        // The adapter has blue in bit 0 and red in bit 2, the terminal the reverse, so brown, 6
        // (110), lands in entry 3 (011). This also proves the palette changed before it is
        // restored.
        EXPECT_EQ(terminal.palette()[3], kCgaPalette[6]);
        terminal.Apply(PaletteRestoring(answers));
        ASSERT_TRUE(terminal.problems().empty()) << terminal.problems().front();
        EXPECT_EQ(terminal.palette(), c.after);
        EXPECT_LE(PaletteRestoring(answers).size(), 1024u);
    }
}

TEST(TerminalPalette, OnlyColoursAreTakenFromTheAnswers) {
    // Ends the answer to each question: what precedes the first one counts for entry 0, what lies
    // between the two for entry 1. An answer naming entry 1 in the first stretch is therefore
    // dropped.
    const std::string da = "\x1b[?62c";
    struct Case {
        const char* name;
        std::string answers;
        std::string entry0; // what entry 0 is put back to; "" for the default
        std::string entry1;
    };
    const Case cases[] = {
        {"ended by BEL", "\x1b]4;0;rgb:1111/2222/3333\a" + da + "\x1b]4;1;#abc\a" + da,
         "rgb:1111/2222/3333", "#abc"},
        {"the wrong entry's number", "\x1b]4;1;rgb:11/22/33\x1b\\" + da + da, "", ""},
        {"no answer for entry 0", da + "\x1b]4;1;rgb:11/22/33\x1b\\" + da, "", "rgb:11/22/33"},
        {"a sequence inside", "\x1b]4;0;rgb:11/22/33\x1b[2J\x1b\\" + da + da, "", ""},
        {"not a colour", "\x1b]4;0;red\x1b\\" + da + "\x1b]4;1;rgb:11/22\x1b\\" + da, "", ""},
        {"too many digits", "\x1b]4;0;rgb:11111/2/3\x1b\\" + da + "\x1b]4;1;#abcd\x1b\\" + da, "",
         ""},
        {"too long", "\x1b]4;0;rgb:" + std::string(40, '1') + "\x1b\\" + da + da, "", ""},
        {"cut off", "\x1b]4;0;rgb:11/22/33", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaletteAnswers answers = ReadPaletteAnswers(c.answers);
        EXPECT_EQ(answers.colors[0], c.entry0);
        EXPECT_EQ(answers.colors[1], c.entry1);
        for (size_t entry = 2; entry < answers.colors.size(); ++entry)
            EXPECT_EQ(answers.colors[entry], "");
    }
}

TEST(TerminalReplies, AnswersAreToldApartFromKeysAcrossPieces) {
    // Keys before, between and after two answers; an arrow key's sequence stays keys.
    const std::string input =
        "a\x1b[A\x1b]4;3;rgb:cdcd/cdcd/0000\x1b\\b\x1b[?64;1;2c\x1b[1;5Cq\x1b]11;rgb:0/0/0\a";
    // Small pieces cut sequences at different points, and the result must not depend on where.
    // Each size needs a fresh splitter, as it carries state between pieces.
    for (size_t piece : {input.size(), size_t{1}, size_t{3}, size_t{7}}) {
        SCOPED_TRACE(piece);
        TerminalReplies replies;
        std::string answers, keys;
        int attributes = 0;
        for (size_t at = 0; at < input.size(); at += piece)
            attributes += replies.Feed(input.substr(at, piece), answers, keys);
        EXPECT_EQ(keys, "a\x1b[Ab\x1b[1;5Cq");
        EXPECT_EQ(answers, "\x1b]4;3;rgb:cdcd/cdcd/0000\x1b\\\x1b[?64;1;2c\x1b]11;rgb:0/0/0\a");
        // Feed counts only the device attributes answer, not the two colour answers.
        EXPECT_EQ(attributes, 1);
        EXPECT_FALSE(replies.holds_escape());
    }
}

TEST(TerminalReplies, ALoneEscapeIsHeldUntilReleased) {
    TerminalReplies replies;
    std::string answers, keys;
    replies.Feed("x\x1b", answers, keys);
    // A final escape may be a key or the start of a sequence, so it is withheld until more input
    // or a release decides.
    EXPECT_EQ(keys, "x");
    EXPECT_TRUE(replies.holds_escape());
    replies.ReleaseEscape(keys);
    EXPECT_EQ(keys, "x\x1b");
    // Two escapes: the first is a key at once.
    keys.clear();
    replies.Feed("\x1b\x1b[?1c", answers, keys);
    EXPECT_EQ(keys, "\x1b");
    EXPECT_EQ(answers, "\x1b[?1c");
}

} // namespace
} // namespace pc
