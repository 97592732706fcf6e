/*
 * Checks how colour depth and palette support are derived from a terminal's environment variables,
 * and how an explicit setting takes precedence over them. Each table row is turned into a small
 * map, and the functions under test read it through a lookup callback, so the variables of the
 * process running the tests play no part. The first test asks for the detected mode and the
 * palette answer; the second passes a setting along with the environment and checks the mode
 * chosen.
 */
#include "pc/host/term_colors.h"
#include "pc/host/term_display.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace pc {
namespace {

// An environment of the test's own: "NAME=value" words.
struct Environment {
    // Splits at the first equals sign, so a value may contain more of them. "COLORTERM=" stores an
    // empty value, which differs from a name that is absent. Every word needs an equals sign:
    // without one the whole word would become both name and value.
    explicit Environment(std::initializer_list<std::string> words) {
        for (const std::string& word : words) {
            size_t equals = word.find('=');
            values[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    // The callback holds a pointer to this object and returns pointers into its strings, so the
    // object must outlive the callback and stay unchanged while they are used. An absent name
    // gives null.
    EnvironmentLookup Lookup() const {
        return [this](const char* name) -> const char* {
            auto found = values.find(name);
            return found == values.end() ? nullptr : found->second.c_str();
        };
    }
    std::map<std::string, std::string> values;
};

struct Case {
    std::initializer_list<std::string> environment;
    ColorMode mode;
    bool takes_palette;
};

// The map is sorted, so the trace shows the variables by name and not in the order of the table
// row.
std::string Describe(const Environment& environment) {
    std::string text;
    for (const auto& [name, value] : environment.values)
        text += name + "=" + value + " ";
    return text.empty() ? "(nothing)" : text;
}

TEST(TerminalColors, DepthAndPaletteFromTheTerminalsVariables) {
    using enum ColorMode;
    const Case cases[] = {
        // COLORTERM and TERM alone.
        {{"COLORTERM=truecolor", "TERM=xterm-256color"}, TrueColor, true},
        {{"COLORTERM=24bit", "TERM=xterm"}, TrueColor, true},
        {{"TERM=xterm-direct"}, TrueColor, true},
        {{"TERM=xterm-256color"}, Palette256, true},
        {{"COLORTERM=", "TERM=screen-256color"}, Palette256, false},
        {{"TERM=xterm"}, Basic16, true},
        {{"TERM=linux"}, Basic16, false},
        {{"TERM=dumb"}, Basic16, false},
        {{}, Basic16, false},
        // The terminals' own variables say more than a TERM of xterm.
        {{"TERM=xterm-256color", "VTE_VERSION=7600"}, TrueColor, true},
        {{"TERM=xterm", "VTE_VERSION=3405"}, Basic16, true},
        {{"TERM=xterm-256color", "VTE_VERSION=beta"}, Palette256, true},
        {{"TERM=xterm-256color", "KONSOLE_VERSION=230805"}, TrueColor, true},
        {{"TERM=xterm-256color", "WT_SESSION=2b6e0c8c"}, TrueColor, true},
        {{"TERM=xterm-kitty", "KITTY_WINDOW_ID=1"}, TrueColor, true},
        {{"TERM=xterm-kitty"}, TrueColor, true},
        {{"TERM=foot"}, TrueColor, true},
        {{"TERM=alacritty"}, TrueColor, true},
        {{"TERM=xterm", "XTERM_VERSION=XTerm(379)"}, TrueColor, true},
        {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}, TrueColor, true},
        {{"TERM=xterm-256color", "TERM_PROGRAM=Apple_Terminal"}, Palette256, true},
        {{"TERM=rxvt-unicode-256color"}, Palette256, true},
        // tmux: the pane keeps the variables of the terminal the server started in, and tmux
        // converts what it is sent; TERM_PROGRAM is tmux's own.
        {{"TERM=screen", "TMUX=/tmp/tmux-0/default,1,0", "COLORTERM=truecolor"}, TrueColor, true},
        {{"TERM=screen", "TMUX=/tmp/tmux-0/default,1,0", "VTE_VERSION=7600"}, TrueColor, true},
        {{"TERM=tmux-256color", "TMUX=/tmp/t,1,0", "TERM_PROGRAM=tmux"}, Palette256, true},
        {{"TERM=screen", "TMUX=/tmp/tmux-0/default,1,0", "TERM_PROGRAM=tmux"}, Basic16, true},
        {{"TERM=screen", "TMUX=/tmp/t,1,0", "TERM_PROGRAM=iTerm.app"}, Basic16, true},
        // GNU screen draws in its own colours and keeps palette changes from its terminal,
        // whatever the terminal outside takes.
        {{"TERM=screen", "STY=1234.pts-0.host", "COLORTERM=truecolor"}, Basic16, false},
        {{"TERM=screen", "STY=1234.pts-0.host", "XTERM_VERSION=XTerm(379)"}, Basic16, false},
        {{"TERM=screen-256color", "STY=1234.pts-0.host", "VTE_VERSION=7600"}, Palette256, false},
    };
    for (const Case& c : cases) {
        Environment environment(c.environment);
        SCOPED_TRACE(Describe(environment));
        EXPECT_EQ(DetectColorMode(environment.Lookup()), c.mode);
        // The two answers are independent: TERM=xterm has only sixteen colours yet takes palette
        // changes, while screen-256color has 256 and does not.
        EXPECT_EQ(TakesPaletteChanges(environment.Lookup()), c.takes_palette);
    }
}

TEST(TerminalColors, TheSettingOverridesTheEnvironment) {
    struct Setting {
        TermColors setting;
        std::initializer_list<std::string> environment;
        ColorMode mode;
    };
    // The forced rows go both ways: true colour where TERM=screen alone gives sixteen, and sixteen
    // where VTE_VERSION=7600 would give true colour. The Auto rows fall back to detection.
    const Setting cases[] = {
        {TermColors::Auto, {"TERM=screen"}, ColorMode::Basic16},
        {TermColors::TrueColor, {"TERM=screen"}, ColorMode::TrueColor},
        {TermColors::Palette256, {"COLORTERM=truecolor", "TERM=xterm"}, ColorMode::Palette256},
        {TermColors::Basic16, {"TERM=xterm", "VTE_VERSION=7600"}, ColorMode::Basic16},
        {TermColors::Auto,
         {"TERM=screen", "TMUX=/tmp/t,1,0", "COLORTERM=24bit"},
         ColorMode::TrueColor},
    };
    for (const Setting& c : cases) {
        Environment environment(c.environment);
        SCOPED_TRACE(Describe(environment));
        EXPECT_EQ(ChooseColorMode(c.setting, environment.Lookup()), c.mode);
    }
}

} // namespace
} // namespace pc
