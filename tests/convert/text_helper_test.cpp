// The tests' UTF-8/UTF-16 helper (tests/support/text_util.h) against published
// vectors, and its refusal of ill-formed text, so that no test can take an
// expected value for such text from it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/text_util.h"

namespace {

TEST(TestTextHelper, AgreesWithPublishedVectors) {
    // The examples of RFC 3629, section 7.
    const struct {
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"\x41\xE2\x89\xA2\xCE\x91\x2E", u"\u0041\u2262\u0391\u002E"},
        {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", u"\uD55C\uAD6D\uC5B4"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", u"\u65E5\u672C\u8A9E"},
        {"\xEF\xBB\xBF\xF0\xA3\x8E\xB4", u"\uFEFF\U000233B4"},
        {"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vccbs_test::utf8ToUtf16(c.utf8), c.units) << c.utf8;
        EXPECT_EQ(vccbs_test::utf16ToUtf8(c.units), c.utf8) << c.utf8;
    }
}

TEST(TestTextHelper, RefusesIllFormedText) {
    const std::string badUtf8[] = {
        "\xED\xA0\x80",      // a surrogate's three-byte form
        "\xC0\x80",          // overlong
        "a\xE4",             // cut at the end
        "\x80",              // a lone continuation byte
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
    };
    for (const std::string& bad : badUtf8)
        EXPECT_THROW(vccbs_test::utf8ToUtf16(bad), std::invalid_argument) << bad;
    const std::u16string badUtf16[] = {std::u16string(1, char16_t(0xD800)),
                                       std::u16string{char16_t(0xDC00), u'a'},
                                       std::u16string{u'a', char16_t(0xD83D)}};
    for (const std::u16string& bad : badUtf16)
        EXPECT_THROW(vccbs_test::utf16ToUtf8(bad), std::invalid_argument);
}

}  // namespace
