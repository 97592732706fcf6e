// The switch unit: the program's command line, its switches and its other parameters.
//
// A parameter is a switch when it starts with "/" or "-"; its letter is its second character and
// its value text the rest. Letters match after folding A-Z to a-z; the first match wins.
#pragma once

#include <cstdint>
#include <string>

namespace support {

// The command line as DOS gave it, split at blanks; parameter 1 is the first.
uint16_t ParamCount();
std::string ParamStr(uint16_t index);

uint16_t FindSwitch(char letter);
bool SwitchPresent(char letter);
int32_t SwitchInt(char letter);
double SwitchReal(char letter);
std::string NonSwitchParam(uint16_t n);
uint16_t NonSwitchCount();

} // namespace support
