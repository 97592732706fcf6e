// Number text in both directions. The programs' real type has a 40-bit significand; a 64-bit
// double stands in for it, so every conversion here works on doubles.
#include "support/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace support {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

size_t SkipBlanks(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    return at;
}

// 10^count, exact up to 10^22 and correctly rounded step by step beyond.
double PowerOfTen(int32_t count) {
    double result = 1.0;
    double factor = 10.0;
    while (count > 0) {
        if (count & 1) {
            result *= factor;
        }
        factor *= factor;
        count >>= 1;
    }
    return result;
}

} // namespace

bool ParseIntegerText(std::string_view text, int32_t& value) {
    size_t at = SkipBlanks(text);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at < text.size() && text[at] == '$') {
        // Hexadecimal text is a bit pattern: any 32 bits are allowed, so $FFFFFFFF is -1.
        ++at;
        if (at == text.size()) {
            return false;
        }
        uint32_t pattern = 0;
        for (; at < text.size(); ++at) {
            const int digit = HexDigitValue(text[at]);
            if (digit < 0 || (pattern >> 28) != 0) {
                return false;
            }
            pattern = (pattern << 4) | static_cast<uint32_t>(digit);
        }
        value = static_cast<int32_t>(negative ? 0u - pattern : pattern);
        return true;
    }
    if (at == text.size()) {
        return false;
    }
    // The magnitude is gathered in 64 bits, so the limit check cannot itself overflow.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (!IsDigit(text[at])) {
            return false;
        }
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool ParseRealText(std::string_view text, double& value) {
    size_t at = SkipBlanks(text);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // All digits are gathered as one whole number; the full stop only moves the power of ten.
    double whole = 0.0;
    int32_t digits = 0;
    int32_t scale = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at, ++digits) {
        whole = whole * 10.0 + (text[at] - '0');
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        for (; at < text.size() && IsDigit(text[at]); ++at, ++digits) {
            whole = whole * 10.0 + (text[at] - '0');
            --scale;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
        ++at;
        bool exponent_negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            exponent_negative = text[at] == '-';
            ++at;
        }
        if (at == text.size()) {
            return false;
        }
        int32_t exponent = 0;
        for (; at < text.size(); ++at) {
            if (!IsDigit(text[at])) {
                return false;
            }
            // Beyond this the result is overflow or zero whatever the further digits are.
            if (exponent < 100000) {
                exponent = exponent * 10 + (text[at] - '0');
            }
        }
        scale += exponent_negative ? -exponent : exponent;
    }
    if (at != text.size()) {
        return false;
    }
    double result;
    if (whole == 0.0) {
        result = 0.0;
    } else if (scale >= 0) {
        result = whole * PowerOfTen(scale);
    } else {
        // A divisor beyond the double range leaves a quotient that is zero for our purposes.
        result = whole / PowerOfTen(-scale);
    }
    if (std::isinf(result)) {
        return false;
    }
    value = negative ? -result : result;
    return true;
}

std::string IntegerText(int32_t value) {
    // Through 64 bits, so the most negative value has a magnitude too.
    int64_t magnitude = value;
    std::string text;
    if (magnitude < 0) {
        magnitude = -magnitude;
    }
    do {
        text.insert(text.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        text.insert(text.begin(), '-');
    }
    return text;
}

std::string FixedTwoDecimals(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "+INF";
    }
    // A double has at most 767 significant decimal digits, so this precision shows its exact
    // value and the cut below never sees a digit that printing rounded.
    char exact[800];
    std::snprintf(exact, sizeof exact, "%.780e", std::fabs(value));
    const std::string_view text(exact);
    const size_t exponent_at = text.find('e');
    const int32_t exponent = std::atoi(exact + exponent_at + 1);

    // The first 12 significant digits as a whole number: |value| = kept x 10^(exponent - 11).
    int64_t kept = exact[0] - '0';
    for (size_t i = 2; i < 13; ++i) {
        kept = kept * 10 + (exact[i] - '0');
    }
    // In hundredths, rounded half up: kept x 10^(exponent - 9).
    const int32_t shift = exponent - 9;
    std::string hundredths;
    if (shift >= 0) {
        hundredths = std::to_string(kept);
        if (kept != 0) {
            hundredths.append(static_cast<size_t>(shift), '0');
        }
    } else if (shift >= -18) {
        const int64_t divisor = static_cast<int64_t>(PowerOfTen(-shift));
        hundredths = std::to_string((kept + divisor / 2) / divisor);
    } else {
        hundredths = "0";
    }
    if (hundredths.size() < 3) {
        hundredths.insert(0, 3 - hundredths.size(), '0');
    }
    hundredths.insert(hundredths.size() - 2, 1, '.');
    if (value < 0) {
        hundredths.insert(hundredths.begin(), '-');
    }
    return hundredths;
}

} // namespace support
