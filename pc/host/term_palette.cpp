#include "pc/host/term_palette.h"

#include "pc/colour/colour.h"
#include "pc/host/term_canvas.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pc {
namespace {

constexpr std::string_view kOsc = "\x1b]";
constexpr std::string_view kStringEnd = "\x1b\\";
constexpr std::string_view kAttributesRequest = "\x1b[c";
// Longer than any colour a terminal writes; a longer answer is not taken.
constexpr size_t kLongestColor = 32;

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "rgb:" and three groups of 1-4 hex digits, or "#" and 3, 6, 9 or 12 hex digits: the forms
// terminals answer with. Nothing else is ever sent back to the terminal.
bool IsColor(std::string_view text) {
    if (text.size() > kLongestColor)
        return false;
    if (text.starts_with("#")) {
        text.remove_prefix(1);
        for (char c : text)
            if (!IsHex(c))
                return false;
        return !text.empty() && text.size() % 3 == 0;
    }
    if (!text.starts_with("rgb:"))
        return false;
    text.remove_prefix(4);
    for (int group = 0; group < 3; ++group) {
        size_t digits = 0;
        while (digits < text.size() && IsHex(text[digits]))
            ++digits;
        if (digits < 1 || digits > 4)
            return false;
        text.remove_prefix(digits);
        if (group < 2) {
            if (!text.starts_with("/"))
                return false;
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

// The colour in one OSC 4 answer for `entry`: "4;entry;color" or, from a terminal that leaves the
// number out, "4;color". Empty when the answer is for another entry or holds no colour.
std::string ColorOfAnswer(std::string_view body, int entry) {
    if (!body.starts_with("4;"))
        return {};
    body.remove_prefix(2);
    if (!body.empty() && std::isdigit(static_cast<unsigned char>(body[0]))) {
        size_t separator = body.find(';');
        if (separator == std::string_view::npos ||
            body.substr(0, separator) != std::to_string(entry))
            return {};
        body.remove_prefix(separator + 1);
    }
    return IsColor(body) ? std::string(body) : std::string();
}

void AppendOsc(std::string& out, std::string_view body) {
    out += kOsc;
    out += body;
    out += kStringEnd;
}

std::string Hex2(uint32_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(value & 0xFF));
    return text;
}

} // namespace

std::string PaletteQuestions() {
    std::string out;
    for (int entry = 0; entry < kPaletteEntries; ++entry) {
        AppendOsc(out, "4;" + std::to_string(entry) + ";?");
        out += kAttributesRequest;
    }
    return out;
}

PaletteAnswers ReadPaletteAnswers(std::string_view answers) {
    PaletteAnswers read;
    int entry = 0;
    size_t at = 0;
    while (at < answers.size() && entry < kPaletteEntries) {
        if (answers.substr(at).starts_with(kOsc)) {
            size_t body = at + kOsc.size();
            size_t bell = answers.find('\a', body);
            size_t string_end = answers.find(kStringEnd, body);
            size_t end = std::min(bell, string_end);
            if (end == std::string_view::npos)
                break;
            std::string color = ColorOfAnswer(answers.substr(body, end - body), entry);
            if (!color.empty())
                read.colors[static_cast<size_t>(entry)] = std::move(color);
            at = end + (end == bell ? 1 : kStringEnd.size());
        } else if (answers.substr(at).starts_with("\x1b[")) {
            // A device-attribute answer: ESC [ ? ... c. The next colour is the next entry's.
            size_t end = answers.find('c', at + 2);
            if (end == std::string_view::npos)
                break;
            ++entry;
            at = end + 1;
        } else {
            ++at;
        }
    }
    return read;
}

std::string CgaPaletteSetting() {
    std::string out;
    for (int color = 0; color < kPaletteEntries; ++color) {
        uint32_t rgb = kCgaPalette[color];
        AppendOsc(out, "4;" + std::to_string(AnsiEntryOfCgaColor(color)) +
                           ";rgb:" + Hex2(rgb >> 16) + "/" + Hex2(rgb >> 8) + "/" + Hex2(rgb));
    }
    return out;
}

std::string PaletteRestoring(const PaletteAnswers& answers) {
    std::string out;
    for (int entry = 0; entry < kPaletteEntries; ++entry) {
        const std::string& color = answers.colors[static_cast<size_t>(entry)];
        if (color.empty())
            AppendOsc(out, "104;" + std::to_string(entry));
        else
            AppendOsc(out, "4;" + std::to_string(entry) + ";" + color);
    }
    return out;
}

} // namespace pc
