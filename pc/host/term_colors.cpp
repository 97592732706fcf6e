#include "pc/host/term_colors.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace pc {
namespace {

enum class Test : uint8_t {
    Set,        // the variable is set (to anything but "")
    Equals,     // its value is `text`
    StartsWith, // its value starts with `text`
    Contains,   // its value contains `text`
    AtLeast,    // its value is a number of at least `number`
};

enum class Where : uint8_t {
    Anywhere,
    Direct,        // not inside a multiplexer: the variable describes the terminal itself
    OutsideScreen, // not inside GNU screen, which draws everything in its own colours
};

struct Rule {
    Where where;
    const char* variable;
    Test test;
    const char* text;
    long number;
    ColorMode mode;
};

// Read from the top; the first rule that holds decides, and TERM's rules come last because the
// others are more specific: many terminals say TERM=xterm-256color whatever they take. The
// terminals' own variables survive into a tmux pane from the environment the server started
// in, so the rules for them hold there too (tmux converts what its terminal cannot show), but
// not in GNU screen, which keeps its own 256 colours. TERM_PROGRAM in a tmux pane is tmux's.
constexpr Rule kColorRules[] = {
    {Where::OutsideScreen, "COLORTERM", Test::Equals, "truecolor", 0, ColorMode::TrueColor},
    {Where::OutsideScreen, "COLORTERM", Test::Equals, "24bit", 0, ColorMode::TrueColor},
    // VTE (GNOME Terminal, Tilix, Terminator...) draws 24-bit colours since 0.36.
    {Where::OutsideScreen, "VTE_VERSION", Test::AtLeast, nullptr, 3600, ColorMode::TrueColor},
    {Where::OutsideScreen, "KONSOLE_VERSION", Test::Set, nullptr, 0, ColorMode::TrueColor},
    {Where::OutsideScreen, "WT_SESSION", Test::Set, nullptr, 0, ColorMode::TrueColor},
    {Where::OutsideScreen, "KITTY_WINDOW_ID", Test::Set, nullptr, 0, ColorMode::TrueColor},
    {Where::OutsideScreen, "ALACRITTY_WINDOW_ID", Test::Set, nullptr, 0, ColorMode::TrueColor},
    // xterm 379 as Debian builds it draws SGR 38;2 exactly (measured under Xvfb).
    {Where::OutsideScreen, "XTERM_VERSION", Test::Set, nullptr, 0, ColorMode::TrueColor},
    {Where::Direct, "TERM_PROGRAM", Test::Equals, "iTerm.app", 0, ColorMode::TrueColor},
    {Where::Direct, "TERM_PROGRAM", Test::Equals, "WezTerm", 0, ColorMode::TrueColor},
    {Where::Direct, "TERM_PROGRAM", Test::Equals, "vscode", 0, ColorMode::TrueColor},
    {Where::Direct, "TERM_PROGRAM", Test::Equals, "ghostty", 0, ColorMode::TrueColor},
    {Where::Direct, "TERM_PROGRAM", Test::Equals, "Apple_Terminal", 0, ColorMode::Palette256},
    // Terminfo names a terminal with direct colour "-direct" (xterm-direct, foot-direct).
    {Where::Anywhere, "TERM", Test::Contains, "-direct", 0, ColorMode::TrueColor},
    {Where::Anywhere, "TERM", Test::Equals, "xterm-kitty", 0, ColorMode::TrueColor},
    {Where::Anywhere, "TERM", Test::StartsWith, "foot", 0, ColorMode::TrueColor},
    {Where::Anywhere, "TERM", Test::StartsWith, "alacritty", 0, ColorMode::TrueColor},
    {Where::Anywhere, "TERM", Test::StartsWith, "wezterm", 0, ColorMode::TrueColor},
    {Where::Anywhere, "TERM", Test::Contains, "256color", 0, ColorMode::Palette256},
};

// The terminals known to take OSC 4 (set an entry) and OSC 104 (reset one). The Linux console
// has sequences of its own and starts with the adapter's palette anyway; GNU screen drops them.
struct PaletteRule {
    Where where;
    const char* variable;
    Test test;
    const char* text;
};

constexpr PaletteRule kPaletteRules[] = {
    {Where::Anywhere, "TMUX", Test::Set, nullptr},
    {Where::Direct, "VTE_VERSION", Test::Set, nullptr},
    {Where::Direct, "KITTY_WINDOW_ID", Test::Set, nullptr},
    {Where::Direct, "KONSOLE_VERSION", Test::Set, nullptr},
    {Where::Direct, "WT_SESSION", Test::Set, nullptr},
    {Where::Direct, "XTERM_VERSION", Test::Set, nullptr},
    {Where::Direct, "TERM", Test::StartsWith, "xterm"},
    {Where::Direct, "TERM", Test::StartsWith, "foot"},
    {Where::Direct, "TERM", Test::StartsWith, "alacritty"},
    {Where::Direct, "TERM", Test::StartsWith, "rxvt"},
    {Where::Direct, "TERM", Test::StartsWith, "vte"},
    {Where::Direct, "TERM", Test::StartsWith, "wezterm"},
    {Where::Direct, "TERM", Test::StartsWith, "st-"},
};

bool IsSet(const char* value) {
    return value != nullptr && value[0] != '\0';
}

bool Holds(Test test, const char* value, const char* text, long number) {
    if (!IsSet(value))
        return false;
    std::string_view seen(value);
    switch (test) {
    case Test::Set:
        return true;
    case Test::Equals:
        return seen == text;
    case Test::StartsWith:
        return seen.starts_with(text);
    case Test::Contains:
        return seen.find(text) != std::string_view::npos;
    case Test::AtLeast: {
        char* end = nullptr;
        long parsed = std::strtol(value, &end, 10);
        return end != value && *end == '\0' && parsed >= number;
    }
    }
    return false;
}

struct Surroundings {
    bool in_tmux;
    bool in_screen;
};

Surroundings SurroundingsOf(const EnvironmentLookup& variable) {
    bool in_tmux = IsSet(variable("TMUX"));
    return {in_tmux, !in_tmux && IsSet(variable("STY"))};
}

bool Applies(Where where, Surroundings around) {
    switch (where) {
    case Where::Anywhere:
        return true;
    case Where::Direct:
        return !around.in_tmux && !around.in_screen;
    case Where::OutsideScreen:
        return !around.in_screen;
    }
    return false;
}

} // namespace

ColorMode DetectColorMode(const EnvironmentLookup& variable) {
    Surroundings around = SurroundingsOf(variable);
    for (const Rule& rule : kColorRules) {
        if (Applies(rule.where, around) &&
            Holds(rule.test, variable(rule.variable), rule.text, rule.number))
            return rule.mode;
    }
    return ColorMode::Basic16;
}

bool TakesPaletteChanges(const EnvironmentLookup& variable) {
    Surroundings around = SurroundingsOf(variable);
    for (const PaletteRule& rule : kPaletteRules) {
        if (Applies(rule.where, around) && Holds(rule.test, variable(rule.variable), rule.text, 0))
            return true;
    }
    return false;
}

} // namespace pc
