// The terminal's sixteen palette entries: the questions that read them, what the answers say,
// and the sequences that set them to the adapter's colours and put them back.
//
// Each entry is asked for on its own (OSC 4 ; n ; ?) and followed by a request for the device
// attributes (DA1), which every terminal answers. The answers then come in the questions' order
// with one attribute answer after each entry's, so an entry the terminal leaves unanswered (tmux
// answers only the entries a program set in the pane) is known as such, and an answer that leaves
// out the entry's number (tmux 3.3 does) still finds its entry.
//
// An entry the terminal answered is put back to the colour it gave; any other entry is reset to
// the terminal's own default (OSC 104 ; n), which is what an unanswered entry holds unless a
// program changed it before.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

constexpr int kPaletteEntries = 16;

// The questions for all sixteen entries, in one piece; the terminal answers them with
// kPaletteEntries device-attribute answers, each after its entry's colour, if any.
std::string PaletteQuestions();

// The colours the terminal gave, by entry, as it wrote them ("rgb:cdcd/0000/0000"); empty for an
// entry it did not answer, or answered with anything but a colour.
struct PaletteAnswers {
    std::array<std::string, kPaletteEntries> colors;
};

// From the terminal's answers to PaletteQuestions(), as HostTerminal::Ask returns them: control
// strings and device-attribute answers, in the order they came.
PaletteAnswers ReadPaletteAnswers(std::string_view answers);

// Sets the entries the 16-colour view draws with (SGR 30-37 and 90-97, term_canvas.h) to the
// sixteen CGA colours.
std::string CgaPaletteSetting();

// Puts every entry back as PaletteAnswers found it, or to the default where it has no colour.
std::string PaletteRestoring(const PaletteAnswers& answers);

} // namespace pc
