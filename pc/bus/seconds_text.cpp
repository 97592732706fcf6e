/*
 * Parses in one pass, holding whole seconds and fraction digits as separate integers that are
 * joined only at the end.
 */
#include "pc/bus/seconds_text.h"

#include <cstdint>

namespace pc {

std::optional<int64_t> SecondsTextToNanoseconds(std::string_view text) {
    // Leaves room for the largest fraction, so the final sum cannot overflow; testing after each
    // digit also keeps the running product in range.
    constexpr int64_t kMaxSeconds = (INT64_MAX - 999'999'999) / 1'000'000'000;
    int64_t seconds = 0;
    int64_t fraction = 0;
    int fraction_digits = 0;
    bool any_digit = false;
    bool after_point = false;
    for (char c : text) {
        if (c == '.' && !after_point) {
            after_point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        any_digit = true;
        if (after_point) {
            if (++fraction_digits > 9)
                return std::nullopt;
            fraction = fraction * 10 + (c - '0');
        } else {
            seconds = seconds * 10 + (c - '0');
            if (seconds > kMaxSeconds)
                return std::nullopt;
        }
    }
    if (!any_digit)
        return std::nullopt;
    // Scales to nine digits: "1.5" holds 5 after one digit, and eight more tenfold steps give
    // 500,000,000.
    for (; fraction_digits < 9; ++fraction_digits)
        fraction *= 10;
    return seconds * 1'000'000'000 + fraction;
}

} // namespace pc
