// How the terminal display is to show the screen, as the settings give it: the view, how many
// colours the terminal takes, and which block characters a terminal picture is made of. The
// board reads them from the environment and hands them to the terminal it is given.
#pragma once

#include <cstdint>

namespace pc {

enum class TermViewSetting : uint8_t { Auto, Text, Picture };
enum class TermColors : uint8_t { Auto, Basic16, Palette256, TrueColor };
enum class TermBlocks : uint8_t { Half, Quadrant, Sextant };

struct TermOptions {
    TermViewSetting view = TermViewSetting::Auto;
    TermColors colors = TermColors::Auto;
    TermBlocks blocks = TermBlocks::Quadrant;
};

} // namespace pc
