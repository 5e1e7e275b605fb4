// Conversions through the active code page, and the platform conversion calls.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "strings/convert.h"
#include "support/scenario.h"
#include "support/wine_answers.h"
#include "test_util.h"

namespace vccbs_test {

using namespace vccbs;
namespace {

class CodePage : public CodePageTest {
protected:
    static Units acp(const std::string& s) {
        return unitsOf(acpToWide(s.data(), static_cast<std::ptrdiff_t>(s.size())));
    }
    static std::string toAcp(const Units& u) {
        const StdWideString w = wideOf(u);
        return wideToAcp(w.data(), w.size());
    }
};

TEST_F(CodePage, ChineseCodePagesReadAsGb18030) {
    const struct {
        unsigned acp;
        unsigned effective;
    } cases[] = {{936, 54936}, {20936, 54936}, {54936, 54936}, {1252, 1252}, {65001, 65001}};
    int checked = 0;
    for (const auto& c : cases) {
        if (!useCodePage(c.acp)) continue;
        EXPECT_EQ(effectiveCodePage(), c.effective) << c.acp;
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "code page " << processCodePage() << " is not among the cases";
}

TEST_F(CodePage, Windows1252) {
    VCCBS_REQUIRE_CODE_PAGE(1252);
    EXPECT_EQ(acp(bytesOf({'c', 'a', 'f', 0xE9, 0x80})), (Units{'c', 'a', 'f', 0xE9, 0x20AC}));
    EXPECT_EQ(toAcp({'c', 'a', 'f', 0xE9, 0x20AC}), bytesOf({'c', 'a', 'f', 0xE9, 0x80}));
    // What the code page lacks becomes '?', one for each unit, never an error.
    EXPECT_EQ(toAcp({0x4E2D, 'a', 0xD83D, 0xDE00, 0xDC00}), "?a???");
    // An explicit count includes NULs; a negative one stops at the first.
    const std::string withNul = bytesOf({'a', 0, 0xE9});
    EXPECT_EQ(acp(withNul), (Units{'a', 0, 0xE9}));
    EXPECT_EQ(unitsOf(acpToWide(withNul.data(), -1)), Units{'a'});
    EXPECT_TRUE(acpToWide(nullptr, -1).empty());
    EXPECT_TRUE(acpToWide("abc", 0).empty());
    EXPECT_TRUE(wideToAcp(nullptr, 0).empty());
    // The string-type front ends go the same way.
    EXPECT_EQ(unitsOf(toWString(qn_mutable_string("\xE9t\xE9"), false)), (Units{0xE9, 't', 0xE9}));
    EXPECT_EQ(fromWString(wideOf({0xE9, 0x20AC}), false).str(), bytesOf({0xE9, 0x80}));
    EXPECT_EQ(fromWString(wideOf({'a', 0, 0xE9}), false).str(), bytesOf({'a', 0, 0xE9}));  // NULs kept
}

// Code page 936 in a process of its own: VCCBS_ACP=936 on Linux; on Windows the
// child asks for LANG=zh_CN.UTF-8, and it gets 936 under Wine when the test itself
// was started in that locale.
constexpr int kNot936 = 77;
constexpr int kNoGb18030 = 78;

Units acpUnits(const std::string& s) {
    return unitsOf(acpToWide(s.data(), static_cast<std::ptrdiff_t>(s.size())));
}
std::string unitsToAcp(const Units& u) {
    const StdWideString w = wideOf(u);
    return wideToAcp(w.data(), w.size());
}

VCCBS_SCENARIO(gb18030) {
    if (platform::activeCodePage() != 936) return kNot936;
    VCCBS_SCENARIO_CHECK(effectiveCodePage() == 54936);
#if defined(_WIN32)
    if (!IsValidCodePage(54936)) return kNoGb18030;
#endif
    VCCBS_SCENARIO_CHECK(acpUnits(bytesOf({0xD6, 0xD0, 0xCE, 0xC4})) == (Units{0x4E2D, 0x6587}));
    // Four-byte sequences exist only in GB18030, not in code page 936 itself.
    VCCBS_SCENARIO_CHECK(acpUnits(bytesOf({0x81, 0x30, 0x8B, 0x37})) == Units{0x00FF});
    VCCBS_SCENARIO_CHECK(acpUnits(bytesOf({0x94, 0x39, 0xFC, 0x36})) == (Units{0xD83D, 0xDE00}));
    VCCBS_SCENARIO_CHECK(unitsToAcp({0xD83D, 0xDE00}) == bytesOf({0x94, 0x39, 0xFC, 0x36}));
    VCCBS_SCENARIO_CHECK(unitsToAcp({0x4E2D, 0x00FF}) == bytesOf({0xD6, 0xD0, 0x81, 0x30, 0x8B, 0x37}));
    VCCBS_SCENARIO_CHECK(fromWString(wideOf({0x4E2D}), false) == qn_mutable_string("\xD6\xD0"));
    // Invalid input is replaced, not rejected.
    const Units replaced = acpUnits(bytesOf({'a', 0x80, 'b'}));
    VCCBS_SCENARIO_CHECK(replaced.size() == 3u && replaced.front() == 'a' && replaced.back() == 'b');
    return 0;
}

TEST(CodePage936, ConvertsAsGb18030) {
    vccbs_test::ScenarioOptions options;
#if defined(_WIN32)
    options.env["LANG"] = "zh_CN.UTF-8";
#else
    options.env["VCCBS_ACP"] = "936";
#endif
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("gb18030", options);
    if (r.started && r.exitCode == kNot936)
        GTEST_SKIP() << "the child did not get code page 936: Wine takes the code page from the Unix locale "
                        "the test was started with, not from the child's environment (start the test with "
                        "LANG=zh_CN.UTF-8 after localedef -i zh_CN -f UTF-8 zh_CN.UTF-8)";
    if (r.started && r.exitCode == kNoGb18030)
        GTEST_SKIP() << "code page 936 is read as 54936 (GB18030), which this system lacks, as Wine 8 does";
    EXPECT_TRUE(r.ok()) << r.describe();
}

TEST_F(CodePage, Utf8UsesTheLibrarysOwnCodec) {
    VCCBS_REQUIRE_CODE_PAGE(65001);
    // The system's converters would replace these; the library's codec keeps them.
    EXPECT_EQ(acp(bytesOf({0x80, 0xE4, 0xB8, 0xAD, 0xE4})), (Units{0x80, 0x4E2D, 0x4000}));
    EXPECT_EQ(toAcp({0xDC00}), bytesOf({0xED, 0xB0, 0x80}));
    EXPECT_EQ(fromWString(wideOf({'a', 0, 'b'}), false).str(), bytesOf({'a', 0, 'b'}));
}

#if !defined(_WIN32)
TEST_F(CodePage, UnknownCodePageGivesEmptyText) {
    useCodePage(12345);
    EXPECT_TRUE(acp("abc").empty());
    EXPECT_EQ(toAcp({'a', 'b'}), "");
    EXPECT_EQ(platform::acpToFileSystem("abc"), "");
}

TEST_F(CodePage, VariableThatIsNotACodePageMeansUtf8) {
    for (const char* v : {"", "abc", "1252x", "-5", "99999999"}) {
        setenv("VCCBS_ACP", v, 1);
        EXPECT_EQ(platform::activeCodePage(), 65001u) << v;
    }
    unsetenv("VCCBS_ACP");
    EXPECT_EQ(platform::activeCodePage(), 65001u);
}

TEST_F(CodePage, FileSystemTextIsUtf8) {
    const struct {
        unsigned cp;
        std::string acp;
        std::string utf8;
    } cases[] = {
        {65001, bytesOf({'a', 0x80, 0xFF}), bytesOf({'a', 0x80, 0xFF})},  // passed through as it is
        {1252, bytesOf({'/', 't', 'm', 'p', '/', 0xE9}), bytesOf({'/', 't', 'm', 'p', '/', 0xC3, 0xA9})},
        {936, bytesOf({0xD6, 0xD0}), bytesOf({0xE4, 0xB8, 0xAD})},
        {936, bytesOf({'a', 0xD6}), ""},             // incomplete: not convertible exactly
        {936, bytesOf({'a', 0x81, 0x30, 'b'}), ""},  // invalid pair
        {936, bytesOf({'a', 0x80, 0xFF}),
         bytesOf({'a', 0xE2, 0x82, 0xAC, 0xEF, 0xA3, 0xB5})},  // U+20AC, U+F8F5
        {20936, bytesOf({0xD6, 0xD0}), bytesOf({0xE4, 0xB8, 0xAD})},
        {1252, bytesOf({'x', 0x81}), bytesOf({'x', 0xC2, 0x81})},  // an undefined byte: its C1 control
        {1252, "", ""},
    };
    for (const auto& c : cases) {
        useCodePage(c.cp);
        EXPECT_EQ(platform::acpToFileSystem(c.acp), c.utf8) << c.cp;
    }
}
#else
TEST_F(CodePage, FileSystemTextIsTheAcpText) {
    EXPECT_EQ(platform::acpToFileSystem(bytesOf({'C', ':', 0xE9})), bytesOf({'C', ':', 0xE9}));
}
#endif

// The platform calls themselves, with an explicit code page.
TEST(PlatformText, SizeQueryAndBufferLimits) {
    const std::string in = bytesOf({'a', 0xE9, 0x80});
    EXPECT_EQ(platform::multiByteToWide(1252, in.data(), 3, nullptr, 0), 3);
    platform::wchar w[4] = {};
    EXPECT_EQ(platform::multiByteToWide(1252, in.data(), 3, w, 2), 0);  // too small: nothing
    ASSERT_EQ(platform::multiByteToWide(1252, in.data(), 3, w, 4), 3);
    EXPECT_EQ((Units{w[0], w[1], w[2]}), (Units{'a', 0xE9, 0x20AC}));

    const platform::wchar units[] = {'a', 0xE9, 0x20AC, 0x4E2D};
    EXPECT_EQ(platform::wideToMultiByte(1252, units, 4, nullptr, 0), 4);
    char out[8] = {};
    EXPECT_EQ(platform::wideToMultiByte(1252, units, 4, out, 3), 0);
    ASSERT_EQ(platform::wideToMultiByte(1252, units, 4, out, 8), 4);
    EXPECT_EQ(std::string(out, 4), bytesOf({'a', 0xE9, 0x80, '?'}));

    // The few bytes the single-byte page leaves undefined stand for the C1 controls
    // of the same value, both ways.
    const std::string undefined = bytesOf({0x81, 0x8D, 0x9D});
    platform::wchar c1[3] = {};
    ASSERT_EQ(platform::multiByteToWide(1252, undefined.data(), 3, c1, 3), 3);
    EXPECT_EQ((Units{c1[0], c1[1], c1[2]}), (Units{0x81, 0x8D, 0x9D}));
    ASSERT_EQ(platform::wideToMultiByte(1252, c1, 3, out, 8), 3);
    EXPECT_EQ(std::string(out, 3), undefined);

    EXPECT_EQ(platform::multiByteToWide(12345, in.data(), 3, nullptr, 0), 0);
    EXPECT_EQ(platform::wideToMultiByte(12345, units, 4, nullptr, 0), 0);
    EXPECT_EQ(platform::multiByteToWide(1252, in.data(), 0, nullptr, 0), 0);
}

// Code page 936 at the platform level is Windows' GBK (0x80 is the euro sign, 0xFF
// and some pairs are private-use characters), not GB18030: its four-byte sequences
// are invalid pairs. The expected units are Windows' answers (under Wine the
// platform call is MultiByteToWideChar itself, so this table is checked there too).
TEST(PlatformText, CodePage936IsWindowsGbk) {
    const struct {
        const char* what;
        std::string bytes;
        Units units;
    } decodes[] = {
        {"euro", bytesOf({'a', 0x80}), {'a', 0x20AC}},
        {"0xFF", bytesOf({0xFF}), {0xF8F5}},
        {"private-use pair", bytesOf({0xA2, 0xE3}), {0xE76C}},
        {"GB2312 pairs", bytesOf({0xD6, 0xD0, 0xCE, 0xC4}), {0x4E2D, 0x6587}},
        {"GBK extension pair", bytesOf({0x81, 0x40, 0xFE, 0x4F}), {0x4E02, 0xFA29}},
        {"GB18030 four bytes are two invalid pairs", bytesOf({0x81, 0x30, 0x8B, 0x37}), {'?', '?'}},
        {"cut lead byte", bytesOf({'a', 0xD6}), {'a', '?'}},
        {"lead byte before NUL", bytesOf({0xD6, 0x00, 'b'}), {'?', 0, 'b'}},
        {"trail 0x7F", bytesOf({0xD6, 0x7F, 'c'}), {'?', 'c'}},
        {"trail 0xFF", bytesOf({0xD6, 0xFF, 0x80}), {'?', 0x20AC}},
    };
    for (const auto& c : decodes) {
        platform::wchar w[16] = {};
        const int n = platform::multiByteToWide(936, c.bytes.data(), static_cast<int>(c.bytes.size()), w, 16);
        EXPECT_EQ(Units(w, w + (n > 0 ? n : 0)), c.units) << c.what;
    }
    const struct {
        const char* what;
        Units units;
        std::string bytes;
    } encodes[] = {
        {"euro", {0x20AC}, bytesOf({0x80})},
        {"private use", {0xF8F5, 0xE76C}, bytesOf({0xFF, 0xA2, 0xE3})},
        {"GB2312", {0x4E2D, 0x00E9}, bytesOf({0xD6, 0xD0, 0xA8, 0xA6})},
        {"GBK extension", {0x4E02}, bytesOf({0x81, 0x40})},
        {"missing character", {'x', 0x00FF}, "x?"},
        {"best fit", {0x00A6}, "|"},
        {"surrogate pair", {0xD83D, 0xDE00}, "??"},
        {"lone surrogate", {0xDC00, 'y'}, "?y"},
    };
    for (const auto& c : encodes) {
        const std::vector<platform::wchar> w(c.units.begin(), c.units.end());
        char out[16] = {};
        const int n = platform::wideToMultiByte(936, w.data(), static_cast<int>(w.size()), out, 16);
        EXPECT_EQ(std::string(out, n > 0 ? static_cast<std::size_t>(n) : 0), c.bytes) << c.what;
    }
}

// Ill-formed UTF-8 through code page 65001 gives Windows' U+FFFD for each
// subpart: the recorded cases first ("F5 80 80" gives three, "E1 80 41" one and
// 'A', an encoded surrogate two), then random strings.
TEST(PlatformText, Utf8DecodesAsWindowsDoes) {
    auto cases = vccbs_test::wineAnswers("utf8.txt");
    ASSERT_GT(cases.size(), 1000u);
    int differing = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(c.size(), 2u);
        const std::string bytes = vccbs_test::answerBytes(c[0]);
        platform::wchar w[128] = {};
        const int n = platform::multiByteToWide(65001, bytes.data(), static_cast<int>(bytes.size()), w, 128);
        const std::u16string got(w, w + (n > 0 ? n : 0));
        if (vccbs_test::unitsHex(got) != c[1] && ++differing <= 10)
            ADD_FAILURE() << c[0] << ": " << vccbs_test::unitsHex(got) << ", Windows: " << c[1];
    }
    EXPECT_EQ(differing, 0) << "of " << cases.size();
}

// Code page 20936 is GB2312 (EUC-CN) with '?' for what it lacks. Wine 8 has no
// 20936, so this holds for the POSIX layer only and is not verified against Windows.
#if !defined(_WIN32)
TEST(PlatformText, CodePage20936IsGb2312) {
    const std::string bytes = bytesOf({0xD6, 0xD0, 0x80, 'a'});
    platform::wchar w[8] = {};
    const int n = platform::multiByteToWide(20936, bytes.data(), static_cast<int>(bytes.size()), w, 8);
    EXPECT_EQ(Units(w, w + (n > 0 ? n : 0)), (Units{0x4E2D, '?', 'a'}));
    const platform::wchar units[] = {0x4E2D, 0x20AC, 0x4E02};
    char out[8] = {};
    const int m = platform::wideToMultiByte(20936, units, 3, out, 8);
    EXPECT_EQ(std::string(out, m > 0 ? static_cast<std::size_t>(m) : 0), bytesOf({0xD6, 0xD0, '?', '?'}));
}
#endif

}  // namespace
}  // namespace vccbs_test
