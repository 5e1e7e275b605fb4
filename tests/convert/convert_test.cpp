// The library's own UTF-8 codec, the string-type front ends and asciiCaseCopy.
#include <gtest/gtest.h>

#include "strings/convert.h"
#include "test_util.h"

namespace vccbs_test {

using namespace vccbs;
namespace {

// A literal such as "abc" ends at its first NUL when it becomes a std::string, so inputs with zero
// or high bytes are built with bytesOf. The name becomes the test's suffix, so it must be unique
// within the list and hold only letters, digits and underscores.
struct DecodeCase {
    const char* name;
    std::string bytes;
    Units units;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, GivesUnits) {
    const DecodeCase& c = GetParam();
    // The size is passed explicitly so that a NUL inside the bytes is decoded like any other; a
    // negative count would mean "up to the NUL" instead.
    const WideString w = utf8ToWide(c.bytes.data(), static_cast<std::ptrdiff_t>(c.bytes.size()));
    EXPECT_EQ(unitsOf(w), c.units);
    // The result is a proper terminated value of the string type.
    EXPECT_EQ(w.c_str()[w.size()], 0);
}

// The odd rows follow from the bit arithmetic. In LeadTakesAscii, 0xC3 gives 3 << 6 and 'A' (0x41)
// adds its low six bits, 1, which makes 0xC1. In FinalLoneFourByteLead the value is 0; subtracting
// 0x10000 wraps, and the ten bits kept for the high half are 0x3C0, hence 0xDBC0 and 0xDC00.
// BeyondUnicode works the same way: 0x1FFFFF less 0x10000 is 0x1EFFFF, whose upper part 0x7BF is
// masked to 0x3BF, hence 0xDBBF.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decode,
    ::testing::Values(DecodeCase{"Empty", "", {}}, DecodeCase{"Ascii", "abc", {'a', 'b', 'c'}},
                      DecodeCase{"TwoBytes", bytesOf({0xC3, 0xA9}), {0xE9}},
                      DecodeCase{"ThreeBytes", bytesOf({0xE4, 0xB8, 0xAD}), {0x4E2D}},
                      DecodeCase{"FourBytes", bytesOf({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}},
                      DecodeCase{"LoneContinuation", bytesOf({0x80}), {0x0080}},
                      DecodeCase{"HighBytesKeptAsUnits", bytesOf({0xF8, 0xFF, 'a'}), {0xF8, 0xFF, 'a'}},
                      // Truncated sequences: missing bytes count as 0.
                      DecodeCase{"FinalLoneTwoByteLead", bytesOf({'a', 0xC3}), {'a', 0xC0}},
                      DecodeCase{"FinalLoneThreeByteLead", bytesOf({0xE4}), {0x4000}},
                      DecodeCase{"FinalThreeByteLeadAndOne", bytesOf({0xE4, 0xB8}), {0x4E00}},
                      DecodeCase{"FinalLoneFourByteLead", bytesOf({0xF0}), {0xDBC0, 0xDC00}},
                      DecodeCase{"FinalFourByteLeadAndTwo", bytesOf({0xF0, 0x9F, 0x98}), {0xD83D, 0xDE00}},
                      // Following bytes are taken whatever they are, NUL and ASCII included.
                      DecodeCase{"LeadTakesAscii", bytesOf({0xC3, 'A', 'b'}), {0xC1, 'b'}},
                      DecodeCase{"LeadTakesNul", bytesOf({0xE4, 0x00, 0x00, 'z'}), {0x4000, 'z'}},
                      DecodeCase{"NulInsideCount", bytesOf({'a', 0x00, 'b'}), {'a', 0, 'b'}},
                      // Overlong and out-of-range forms are not rejected.
                      DecodeCase{"Overlong", bytesOf({0xC0, 0x80}), {0x0000}},
                      DecodeCase{"BeyondUnicode", bytesOf({0xF7, 0xBF, 0xBF, 0xBF}), {0xDBBF, 0xDFFF}},
                      DecodeCase{"LongMixed",
                                 "0123456789" + bytesOf({0xE4, 0xB8, 0xAD}) + "0123456789",
                                 {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x4E2D,
                                  '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(Utf8DecodeCount, NegativeCountStopsAtNul) {
    // The 'b' after the NUL must not show up in the result for count -1.
    const std::string s = bytesOf({'a', 0xC3, 0xA9, 0x00, 'b'});
    EXPECT_EQ(unitsOf(utf8ToWide(s.data(), -1)), (Units{'a', 0xE9}));
    // Zero is a real count and gives nothing, although text is there to read.
    EXPECT_EQ(unitsOf(utf8ToWide(s.data(), 0)), Units{});
    EXPECT_TRUE(utf8ToWide(nullptr, -1).empty());
}

struct EncodeCase {
    const char* name;
    Units units;
    std::string bytes;
};

class Utf8Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8Encode, GivesBytes) {
    const EncodeCase& c = GetParam();
    // Units go in as plain numbers, so lone surrogates and zeros reach the encoder unchanged.
    const StdWideString w = wideOf(c.units);
    EXPECT_EQ(wideToUtf8(w.data(), w.size()), c.bytes);
}

// A high surrogate consumes the next unit and uses its low ten bits. 0xD83D followed by 'A' (0x41)
// gives 0x1F400 + 0x41 = 0x1F441, or F0 9F 91 81, and only 'b' is left to encode by itself. At the
// end of the input the same sum stops at 0x1F400, or F0 9F 90 80. A low surrogate with no high one
// before it is written as an ordinary three-byte unit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Encode,
    ::testing::Values(EncodeCase{"Empty", {}, ""}, EncodeCase{"Ascii", {'a', 0x7F}, "a\x7F"},
                      EncodeCase{"Nul", {'a', 0, 'b'}, bytesOf({'a', 0, 'b'})},
                      EncodeCase{"TwoBytes", {0x80, 0x7FF}, bytesOf({0xC2, 0x80, 0xDF, 0xBF})},
                      EncodeCase{"ThreeBytes",
                                 {0x800, 0x4E2D, 0xFFFF},
                                 bytesOf({0xE0, 0xA0, 0x80, 0xE4, 0xB8, 0xAD, 0xEF, 0xBF, 0xBF})},
                      EncodeCase{"Pair", {0xD83D, 0xDE00}, bytesOf({0xF0, 0x9F, 0x98, 0x80})},
                      // A final high surrogate: the low part is taken as 0.
                      EncodeCase{"FinalLoneHigh", {'x', 0xD83D}, bytesOf({'x', 0xF0, 0x9F, 0x90, 0x80})},
                      EncodeCase{"LoneLow", {0xDC00}, bytesOf({0xED, 0xB0, 0x80})},
                      // The unit after a high surrogate is taken whatever it is.
                      EncodeCase{
                          "HighThenAscii", {0xD83D, 'A', 'b'}, bytesOf({0xF0, 0x9F, 0x91, 0x81, 'b'})}),
    [](const ::testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

// This holds for well-formed text only: the overlong C0 80 decodes to the unit 0, which encodes as
// the single byte 00.
TEST(Utf8Codec, ValidTextRoundTrips) {
    const std::string samples[] = {"plain", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
                                   "\xF0\x9F\x98\x80 smile", std::string(300, 'x') + "\xE2\x82\xAC"};
    for (const std::string& s : samples) {
        const WideString w = utf8ToWide(s.data(), static_cast<std::ptrdiff_t>(s.size()));
        EXPECT_EQ(wideToUtf8(w.data(), w.size()), s);
    }
}

// Here the front end differs from wideToUtf8, which keeps an embedded NUL when given the size.
TEST(FromWString, Utf8CutsAtFirstNul) {
    EXPECT_EQ(fromWString(wideOf({'a', 0, 'b'}), true), qn_mutable_string("a"));
    EXPECT_TRUE(fromWString(wideOf({0, 'b'}), true).empty());
}

TEST(ToWString, Utf8UsesOwnCodec) {
    // The closing 0x80 is a lone continuation byte. It comes back as the unit 0x80, as in the
    // LoneContinuation case, where a strict decoder would reject or replace it.
    const qn_mutable_string s(bytesOf({'k', 0xE4, 0xB8, 0xAD, 0x80}));
    EXPECT_EQ(unitsOf(toWString(s, true)), (Units{'k', 0x4E2D, 0x80}));
    EXPECT_TRUE(toWString(qn_mutable_string(), true).empty());
    EXPECT_TRUE(toWString(qn_mutable_string(), false).empty());
    // A window of a shared block, not followed by a NUL: only its own characters count.
    const qn_mutable_string longText("0123456789abcdefghijklmnop");
    // The window runs from '2' to 'l'; reading on to the block's NUL would add "mnop".
    const qn_mutable_string window = longText.substr(2, 20);
    EXPECT_EQ(fromWString(toWString(window, true), true).str(), "23456789abcdefghijkl");
}

// The pair must become one four-byte sequence, not two three-byte ones.
TEST(FromWString, Utf8OfPair) {
    EXPECT_EQ(fromWString(wideOf({'a', 0xD83D, 0xDE00}), true).str(), bytesOf({'a', 0xF0, 0x9F, 0x98, 0x80}));
}

// The characters @, [, ` and { sit directly beside the letter ranges, so a range check that is off
// by one would change them. The bytes C3 89 are a capital letter outside ASCII and stay as they
// are.
TEST(AsciiCaseCopy, ChangesAsciiLettersOnly) {
    struct Case {
        const char* in;
        bool lower;
        const char* out;
    } cases[] = {
        {"{ABCDEF01-2345-6789-ABCD-EF0123456789}", true, "{abcdef01-2345-6789-abcd-ef0123456789}"},
        {"MiXeD z@[`{", true, "mixed z@[`{"},
        {"MiXeD z@[`{", false, "MIXED Z@[`{"},
        {"caf\xC3\x89", true, "caf\xC3\x89"},
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(asciiCaseCopy(c.in, c.lower), qn_mutable_string(c.out)) << c.in;
    // A null input is accepted and gives an empty string.
    EXPECT_TRUE(asciiCaseCopy(nullptr, true).empty());
}

}  // namespace
}  // namespace vccbs_test
