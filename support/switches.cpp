/*
 * Answers each query by fetching the command tail through DOS and splitting it afresh, so nothing
 * is cached between calls. FindSwitch yields the 1-based position of the first match, which
 * ValueText turns into text and SwitchInt and SwitchReal into numbers. Those two return 0 for an
 * absent switch and for a malformed value alike, so a caller needs SwitchPresent to tell absence
 * from a real 0.
 */
#include "support/switches.h"

#include "support/dos.h"
#include "support/machine.h"
#include "support/number_text.h"

#include <vector>

namespace support {
namespace {

// The command tail at PSP:80h (its length, then the text), split at blanks and control
// characters as the runtime splits it.
std::vector<std::string> Parameters() {
    Registers r;
    // INT 21h function 62h returns the segment of the program segment prefix in BX.
    r.ax = 0x6200;
    Intr(0x21, r);
    FarPtr psp{r.bx, 0};
    uint8_t length = PeekByte(psp + 0x80);
    std::vector<std::string> parameters;
    std::string current;
    for (uint16_t i = 0; i < length; ++i) {
        char c = static_cast<char>(PeekByte(psp + static_cast<uint16_t>(0x81 + i)));
        // Compared unsigned, so bytes from 80h up stay text; as negative chars they would count as
        // blanks.
        if (static_cast<uint8_t>(c) <= ' ') {
            if (!current.empty())
                parameters.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parameters.push_back(current);
    return parameters;
}

bool IsSwitchChar(char c) {
    return c == '/' || c == '-';
}

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

std::string ValueText(char letter) {
    uint16_t index = FindSwitch(letter);
    if (index == 0)
        return {};
    // Drops the switch character and the letter: "/n12" gives "12" and "/n" gives "". FindSwitch
    // matches only parameters of two or more characters, so substr(2) stays in range.
    return ParamStr(index).substr(2);
}

} // namespace

uint16_t ParamCount() {
    return static_cast<uint16_t>(Parameters().size());
}

std::string ParamStr(uint16_t index) {
    std::vector<std::string> parameters = Parameters();
    if (index == 0 || index > parameters.size())
        return {};
    return parameters[index - 1].substr(0, 255);
}

uint16_t FindSwitch(char letter) {
    char wanted = Fold(letter);
    std::vector<std::string> parameters = Parameters();
    for (size_t i = 0; i < parameters.size(); ++i) {
        const std::string& p = parameters[i];
        if (p.size() >= 2 && IsSwitchChar(p[0]) && Fold(p[1]) == wanted)
            return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

bool SwitchPresent(char letter) {
    return FindSwitch(letter) != 0;
}

int32_t SwitchInt(char letter) {
    if (FindSwitch(letter) == 0)
        return 0;
    int32_t value = 0;
    if (!ParseIntegerText(ValueText(letter), value))
        return 0;
    return value;
}

double SwitchReal(char letter) {
    if (FindSwitch(letter) == 0)
        return 0;
    double value = 0;
    if (!ParseRealText(ValueText(letter), value))
        return 0;
    return value;
}

std::string NonSwitchParam(uint16_t n) {
    std::vector<std::string> parameters = Parameters();
    uint16_t count = 0;
    for (const std::string& p : parameters) {
        // Parameters stores no empty strings, so p[0] exists.
        if (IsSwitchChar(p[0]))
            continue;
        if (++count == n)
            return p.substr(0, 255);
    }
    return {};
}

uint16_t NonSwitchCount() {
    uint16_t count = 0;
    for (const std::string& p : Parameters())
        if (!IsSwitchChar(p[0]))
            ++count;
    return count;
}

} // namespace support
