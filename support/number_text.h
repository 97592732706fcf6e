// Conversions between numbers and their text, shared by both programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// Integer text: leading blanks, an optional sign, then decimal digits or "$" and hexadecimal
// digits. True when the whole text is such a number and a decimal value fits 32 bits signed.
bool ParseIntegerText(std::string_view text, int32_t& value);
// Real text: leading blanks, an optional sign, digits with an optional fraction after ".", an
// optional exponent. True when the whole text is such a number.
bool ParseRealText(std::string_view text, double& value);

// Decimal text of a 32-bit signed value, without blanks or leading zeros.
std::string IntegerText(int32_t value);
// Fixed notation with two decimals: the first 12 significant digits are kept (cut), then the
// value is rounded half up at the second decimal.
std::string FixedTwoDecimals(double value);

} // namespace support
