/*
 * Checks the conversions between numbers and text: strict parsing of integers and reals, and
 * printing of integers and of reals with two decimals. The parsers return whether the whole text
 * was accepted and store the number through a reference. The tables mix accepted and refused
 * texts, so a change in what is tolerated shows up as a failed row.
 */
#include "support/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

struct IntegerCase {
    const char* text;
    std::optional<int32_t> value; // nothing: the text is refused
};

TEST(NumberText, IntegerText) {
    // Decimal text must fit a signed 32-bit value, but $ introduces hexadecimal read as a 32-bit
    // pattern, so $FFFFFFFF is -1. Leading zeros don't count against its length: $00000000FF is
    // 255, while $100000000 needs a 33rd bit and is refused. Leading spaces are accepted; a
    // leading tab and trailing spaces are not.
    const IntegerCase cases[] = {
        {"0", 0},
        {"25", 25},
        {"+7", 7},
        {"-1", -1},
        {"   42", 42},
        {"70000", 70000},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$10", 16},
        {"$ff", 255},
        {"$aBcD", 0xABCD},
        {"-$10", -16},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", std::numeric_limits<int32_t>::min()},
        {"$FFFFFFFF", -1},
        {"$00000000FF", 255},
        {"$100000000", std::nullopt},
        {"$", std::nullopt},
        {"-$", std::nullopt},
        {"$G", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"2k", std::nullopt},
        {"12 ", std::nullopt},
        {"1 2", std::nullopt},
        {"--1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"\t5", std::nullopt},
    };
    for (const IntegerCase& c : cases) {
        // No row expects 12345, so a parser that reports success without storing a value is
        // caught.
        int32_t value = 12345;
        const bool ok = support::ParseIntegerText(c.text, value);
        EXPECT_EQ(ok, c.value.has_value()) << '"' << c.text << '"';
        // The value is compared only after an expected success; what it holds after a refusal is
        // not checked.
        if (ok && c.value) {
            EXPECT_EQ(value, *c.value) << '"' << c.text << '"';
        }
    }
}

TEST(NumberText, IntegerTextRoundTrip) {
    for (const int32_t value :
         {0, 1, -1, 9, 10, -10, 4464, 65535, 2147483647, std::numeric_limits<int32_t>::min()}) {
        const std::string text = support::IntegerText(value);
        int32_t back = 0;
        EXPECT_TRUE(support::ParseIntegerText(text, back)) << text;
        EXPECT_EQ(back, value) << text;
    }
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
    // written as a plain int literal.
    EXPECT_EQ(support::IntegerText(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(support::IntegerText(120), "120");
    EXPECT_EQ(support::IntegerText(-7), "-7");
}

struct RealCase {
    const char* text;
    std::optional<double> value;
};

TEST(NumberText, RealText) {
    // Digits are needed on at least one side of the point and after E. A result too small for a
    // double becomes 0, as with 1E-5000, but one too large, such as 1E309, is refused. Zero stays
    // zero whatever its exponent.
    const RealCase cases[] = {
        {"25", 25.0},
        {"23.976", 23.976},
        {".5", 0.5},
        {"2.5E1", 25.0},
        {"2.5e1", 25.0},
        {"2.5E+1", 25.0},
        {"25E-1", 2.5},
        {"-29.97", -29.97},
        {"+30", 30.0},
        {"  30", 30.0},
        {"0.1", 0.1},
        {"5.", 5.0},
        {"0", 0.0},
        {"1E22", 1e22},
        {"1E-5000", 0.0},
        {"0E99999999", 0.0},
        {"1E309", std::nullopt},
        {"23,976", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"E5", std::nullopt},
        {"2.5E", std::nullopt},
        {"2.5E+", std::nullopt},
        {"1.2.3", std::nullopt},
        {"30fps", std::nullopt},
        {"30 ", std::nullopt},
        {"$10", std::nullopt},
    };
    for (const RealCase& c : cases) {
        double value = 12345.0;
        const bool ok = support::ParseRealText(c.text, value);
        EXPECT_EQ(ok, c.value.has_value()) << '"' << c.text << '"';
        if (ok && c.value) {
            // Whole digits divided by a power of ten give the correctly rounded double.
            EXPECT_EQ(value, *c.value) << '"' << c.text << '"';
        }
    }
}

TEST(NumberText, FixedTwoDecimals) {
    // The value is first cut to 12 significant digits and then rounded to two decimals.
    // 1234567.8949999 is cut to 1234567.89499 and gives .89; rounding at the twelfth digit would
    // have made it .89500 and then .90. In 123456789012.99 the whole part uses up all 12 digits,
    // so the decimals print as 00. Negative zero prints without a sign, while -0.001 keeps its
    // sign although its digits round to zero.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {23.976, "23.98"},
        {30.0, "30.00"},
        {919.6697, "919.67"},
        {22050.0 / 23.976, "919.67"},
        {1471.4715, "1471.47"},
        {1102.5, "1102.50"},
        {29.97, "29.97"},
        {0.0, "0.00"},
        {-0.0, "0.00"},
        {0.125, "0.13"}, // exactly half: up
        {0.005, "0.01"},
        {0.004999, "0.00"},
        {-23.976, "-23.98"},
        {-0.001, "-0.00"},
        {9.995, "9.99"},   // the double just below 9.995
        {9.9951, "10.00"}, // a carry through every digit
        {2.675, "2.67"},   // 2.67499999999999982...: cut before rounding
        // 12 significant digits cut: the 13th and later never round.
        {1234567.8949999, "1234567.89"},
        {123456789012.99, "123456789012.00"},
        {1e15, "1000000000000000.00"},
        {1e-30, "0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::FixedTwoDecimals(c.value), c.text) << c.value;
    }
}

} // namespace
