// parseBool and parseInt: words, numbers, positions, bases and overflow.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "strings/convert.h"

namespace vccbs_test {
namespace {

using namespace vccbs;

// Marks rows for the call without a position argument; no row can use it as a real start.
constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// In rows that parse, the default is the opposite of the expected value, so falling back to the
// default cannot pass for a successful parse.
struct BoolCase {
    std::string text;
    bool defaultValue;
    std::size_t start;  // kNoPosition: called without a position
    bool expected;
    std::size_t end;  // the position afterwards
};

class ParseBool : public ::testing::TestWithParam<BoolCase> {};

TEST_P(ParseBool, Parses) {
    const BoolCase& c = GetParam();
    if (c.start == kNoPosition) {
        EXPECT_EQ(parseBool(c.text.data(), c.text.size(), c.defaultValue), c.expected);
        // Without a position there is nothing to compare with end, so that field is ignored in
        // these rows.
        return;
    }
    // The position is read as the start and written as the end, so the call works on a copy.
    std::size_t pos = c.start;
    EXPECT_EQ(parseBool(c.text.data(), c.text.size(), c.defaultValue, &pos), c.expected);
    EXPECT_EQ(pos, c.end);
}

// A word counts only if no letter follows it: "True1" parses and stops at 4, while "truex" gives
// the default. Leading spaces are not skipped. On failure the position stays at the start.
INSTANTIATE_TEST_SUITE_P(
    Words, ParseBool,
    ::testing::Values(BoolCase{"TRUE", false, 0, true, 4}, BoolCase{"true", false, 0, true, 4},
                      BoolCase{"True1", false, 0, true, 4}, BoolCase{"true,false", false, 0, true, 4},
                      BoolCase{"true,false", true, 5, false, 10}, BoolCase{"false;", true, 0, false, 5},
                      BoolCase{"False", true, 0, false, 5}, BoolCase{"FALSE", true, kNoPosition, false, 0},
                      // Other spellings and longer words give the default.
                      BoolCase{"tRUE", false, 0, false, 0}, BoolCase{"TrUe", true, 0, true, 0},
                      BoolCase{"truex", false, 0, false, 0}, BoolCase{"falsey", true, 0, true, 0},
                      BoolCase{"tru", false, 0, false, 0}, BoolCase{"fals", true, 0, true, 0},
                      BoolCase{"yes", false, 0, false, 0}, BoolCase{"yes", true, 0, true, 0},
                      BoolCase{" true", false, 0, false, 0}));

// Zero is false and other numbers are true. "0x10" must be read with its prefix: stopping after
// the first 0 would give false and position 1 instead of true and 4.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseBool,
    ::testing::Values(BoolCase{"1", false, 0, true, 1}, BoolCase{"0", true, 0, false, 1},
                      BoolCase{"0x10", false, 0, true, 4}, BoolCase{"-0", true, 0, false, 2},
                      BoolCase{"+7,", false, 0, true, 2}, BoolCase{"010", false, 0, true, 3},
                      BoolCase{"x=12", false, 2, true, 4},
                      // A sign alone or an overflowing number consumes nothing: the default.
                      BoolCase{"-", true, 0, true, 0}, BoolCase{"+x", false, 0, false, 0},
                      BoolCase{"99999999999", false, 0, false, 0},
                      BoolCase{"99999999999", true, 0, true, 0}));

// A start at or past the end gives the default and is not clamped: 9 stays 9 for a text of length
// 4.
INSTANTIATE_TEST_SUITE_P(Positions, ParseBool,
                         ::testing::Values(BoolCase{"", true, kNoPosition, true, 0},
                                           BoolCase{"", false, 0, false, 0},
                                           BoolCase{"true", false, 4, false, 4},
                                           BoolCase{"true", true, 9, true, 9}));

// The default is 7 so that it differs from the parsed values; the "007" row uses 1 because its
// result is 7.
struct IntCase {
    std::string text;
    std::int32_t defaultValue;
    int base;
    std::size_t start;
    std::int32_t expected;
    std::size_t end;
};

class ParseInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseInt, Parses) {
    const IntCase& c = GetParam();
    std::size_t pos = c.start;
    EXPECT_EQ(parseInt(c.text.data(), c.text.size(), c.defaultValue, &pos, c.base), c.expected);
    EXPECT_EQ(pos, c.end);
    // A null position means starting at 0, so only rows that start there can be repeated without
    // one.
    if (c.start == 0) {
        EXPECT_EQ(parseInt(c.text.data(), c.text.size(), c.defaultValue, nullptr, c.base), c.expected);
    }
}

// 4294967296 is 2^32, whose low 32 bits are 0, so expecting 7 shows that the value is
// range-checked and not truncated. The negative limit reaches one further than the positive:
// -2147483648 parses, 2147483648 does not.
INSTANTIATE_TEST_SUITE_P(
    Decimal, ParseInt,
    ::testing::Values(
        IntCase{"12abc", 7, 10, 0, 12, 2}, IntCase{"12-3", 7, 10, 0, 12, 2}, IntCase{"-42", 7, 10, 0, -42, 3},
        IntCase{"+42", 7, 10, 0, 42, 3}, IntCase{"007", 1, 10, 0, 7, 3},
        IntCase{"2147483647", 7, 10, 0, INT32_MAX, 10}, IntCase{"-2147483648", 7, 10, 0, INT32_MIN, 11},
        // Outside the 32-bit range: the default, position unchanged.
        IntCase{"2147483648", 7, 10, 0, 7, 0}, IntCase{"-2147483649", 7, 10, 0, 7, 0},
        IntCase{"4294967296", 7, 10, 0, 7, 0}, IntCase{"99999999999999999999", 7, 10, 0, 7, 0},
        // Nothing converted.
        IntCase{"abc", 7, 10, 0, 7, 0}, IntCase{"-", 7, 10, 0, 7, 0}, IntCase{"+-1", 7, 10, 0, 7, 0},
        IntCase{" 5", 7, 10, 0, 7, 0}, IntCase{"", 7, 10, 0, 7, 0},
        // Positions.
        IntCase{"a=15;", 7, 10, 2, 15, 4}, IntCase{"15", 7, 10, 2, 7, 2}, IntCase{"15", 7, 10, 3, 7, 3}));

// "zz" in base 36 is 35 * 36 + 35 = 1295. Base 0 picks the base from the prefix, so "019" is octal
// and stops at the 9 with value 1 and position 2. The range check applies after the sign: 80000000
// in base 16 is too large, but -80000000 is exactly INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Bases, ParseInt,
    ::testing::Values(
        IntCase{"zz", 7, 36, 0, 1295, 2}, IntCase{"ZZ", 7, 36, 0, 1295, 2}, IntCase{"ff", 7, 16, 0, 255, 2},
        IntCase{"0x1F", 7, 16, 0, 31, 4}, IntCase{"0x1F", 7, 0, 0, 31, 4}, IntCase{"-0x10", 7, 0, 0, -16, 5},
        IntCase{"017", 7, 0, 0, 15, 3}, IntCase{"019", 7, 0, 0, 1, 2}, IntCase{"0", 7, 0, 0, 0, 1},
        IntCase{"101", 7, 2, 0, 5, 3}, IntCase{"102", 7, 2, 0, 2, 2}, IntCase{"777", 7, 8, 0, 511, 3},
        // A "0x" without a hexadecimal digit converts nothing.
        IntCase{"0x", 7, 16, 0, 7, 0}, IntCase{"0xg", 7, 0, 0, 7, 0},
        // In bases up to 10 letters end the run; base 16 reads only its digits.
        IntCase{"12ab", 7, 8, 0, 10, 2}, IntCase{"1g", 7, 16, 0, 1, 1},
        IntCase{"7fffffff", 7, 16, 0, INT32_MAX, 8}, IntCase{"80000000", 7, 16, 0, 7, 0},
        IntCase{"-80000000", 7, 16, 0, INT32_MIN, 9},
        // Bases strtol does not know.
        IntCase{"1", 7, 1, 0, 7, 0}, IntCase{"1", 7, 37, 0, 7, 0}, IntCase{"1", 7, -2, 0, 7, 0}));

TEST(ParseIntRun, ReadsAtMost42Characters) {
    // 41 zeros and a 5 fit; one more zero pushes the 5 out of the run.
    const std::string fits = std::string(41, '0') + "5";
    const std::string pushed = std::string(42, '0') + "5";
    std::size_t pos = 0;
    EXPECT_EQ(parseInt(fits.data(), fits.size(), 7, &pos, 10), 5);
    EXPECT_EQ(pos, 42u);
    // The first call left 42 here, which would be taken as the next start.
    pos = 0;
    // A run cut at the limit is still a conversion: 42 zeros give 0, not the default 7, and the 5
    // stays unread.
    EXPECT_EQ(parseInt(pushed.data(), pushed.size(), 7, &pos, 10), 0);
    EXPECT_EQ(pos, 42u);
}

// An error flag such as errno stays set until it is cleared, so the overflowing call must come
// first for a stale flag to spoil the valid one.
TEST(ParseIntRun, OverflowDoesNotLeakIntoTheNextCall) {
    const std::string big = "9999999999";
    const std::string small = "12";
    EXPECT_EQ(parseInt(big.data(), big.size(), 3, nullptr, 10), 3);
    EXPECT_EQ(parseInt(small.data(), small.size(), 3, nullptr, 10), 12);
}

TEST(ParseIntRun, ReadsOnlyTheGivenLength) {
    const char text[] = "12345";
    std::size_t pos = 0;
    // Digits follow the given length in memory, so reading past it would give 12345.
    EXPECT_EQ(parseInt(text, 3, 7, &pos, 10), 123);
    EXPECT_EQ(pos, 3u);
    // With length 3 only "tru" is seen, which is no word, so the default comes back.
    EXPECT_TRUE(parseBool("true", 3, false) == false);
}

}  // namespace
}  // namespace vccbs_test
