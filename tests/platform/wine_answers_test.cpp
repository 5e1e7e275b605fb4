// INI reads, registry queries and name folding against Windows' own answers,
// recorded under Wine 8 (tests/support/wine_answers/): the same cases give the
// same answers through the Windows calls and through the POSIX emulation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"
#include "support/wine_answers.h"

using namespace vccbs::platform;
using vccbs_test::answerBytes;
using vccbs_test::answerUnits;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

wstring units(const std::string& hex) {
    const std::u16string u = answerUnits(hex);
    return wstring(u.begin(), u.end());
}

std::string hexOf(const wstring& text) {
    return vccbs_test::unitsHex(std::u16string(text.begin(), text.end()));
}

std::string bytesHex(const std::string& bytes) {
    if (bytes.empty()) return "-";
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

// The recorder's key, and where this process keeps its copy.
const std::string kRecordedBase = "Software\\VccbsWineAnswers";
std::string testBase() { return "Software\\VccbsTests\\answers-" + std::to_string(currentProcessId()); }

}  // namespace

// Line ends CR, LF and CRLF; a NUL ending a name or value; ANSI, UTF-8 with BOM,
// UTF-16LE and UTF-16BE with BOM.
TEST(WineAnswers, IniReadsGiveWindowsAnswers) {
    const auto cases = vccbs_test::wineAnswers("ini.txt");
    ASSERT_GT(cases.size(), 100u);
    vccbs_test::TempDir dir("vccbs-ini-answers");
    const std::string path = dir.file("case.ini");
    for (const auto& c : cases) {
        ASSERT_EQ(c.size(), 7u);
        ASSERT_TRUE(vccbs_test::writeFile(path, answerBytes(c[2])));
        wchar buf[64];
        const std::uint32_t n =
            iniReadString(units(c[3]), units(c[4]), vccbs_test::widen("dflt"), buf, 64, vccbs_test::widen(path));
        EXPECT_EQ(std::to_string(n), c[5]) << c[0] << " " << c[1] << " key " << c[4];
        EXPECT_EQ(hexOf(wstring(buf, n)), c[6]) << c[0] << " " << c[1] << " key " << c[4];
    }
}

// Values of the string types stored without their terminator or of odd length,
// queried into buffers of every size around them.
TEST(WineAnswers, RegistryValueQueriesGiveWindowsAnswers) {
    const std::string key = testBase() + "\\Base\\Sub";
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, testBase());
    std::vector<std::vector<std::string>> cases;
    for (auto& c : vccbs_test::wineAnswers("registry.txt"))
        if (c[0] == "value") cases.push_back(c);
    ASSERT_GT(cases.size(), 100u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        ASSERT_EQ(c.size(), 8u);
        const std::string name = "v" + std::to_string(i);
        ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, name,
                                                 RegValue::raw(std::stoul(c[1]), answerBytes(c[2]))));
    }
    RegKey opened = nullptr;
    ASSERT_EQ(regOpenKey(regCurrentUser(), vccbs_test::widen(key), kRegRead, &opened).code(), kErrorSuccess);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const long room = std::stol(c[3]);
        std::string buf(40, '\xCC');
        std::uint32_t type = 0, size = room < 0 ? 0 : static_cast<std::uint32_t>(room);
        const vccbs::KResult read = regQueryValue(opened, vccbs_test::widen("v" + std::to_string(i)), &type,
                                                  room < 0 ? nullptr : &buf[0], &size);
        const std::uint32_t status = read.code();
        const std::string what = "type " + c[1] + " data " + c[2] + " room " + c[3];
        EXPECT_EQ(std::to_string(status), c[4]) << what;
        EXPECT_EQ(std::to_string(type), c[5]) << what;
        EXPECT_EQ(std::to_string(size), c[6]) << what;
        EXPECT_EQ(bytesHex(buf.substr(0, room < 0 ? 0 : static_cast<std::size_t>(room))), c[7]) << what;
    }
    regCloseKey(opened);
}

// Key paths with a leading, trailing or doubled backslash.
TEST(WineAnswers, KeyPathsOpenAsOnWindows) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, testBase());
    ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native,
                                             testBase() + "\\Base\\Sub", "v", RegValue::dword(1)));
    int seen = 0;
    for (const auto& c : vccbs_test::wineAnswers("registry.txt")) {
        if (c[0] != "open") continue;
        ++seen;
        std::string path = vccbs_test::narrow(units(c[1]));
        const std::size_t at = path.find(kRecordedBase);
        if (at != std::string::npos) path.replace(at, kRecordedBase.size(), testBase());
        RegKey opened = nullptr;
        const std::uint32_t status =
            regOpenKey(regCurrentUser(), vccbs_test::widen(path), kRegRead, &opened).code();
        if (status == kErrorSuccess) regCloseKey(opened);
        EXPECT_EQ(std::to_string(status), c[2]) << path;
    }
    EXPECT_GT(seen, 5);
}

// Registry value names and environment names fold through Windows' own
// upper-case table: 'ı' is not 'I', 'ä' is 'Ä'.
TEST(WineAnswers, NamesFoldAsOnWindows) {
    const std::string key = testBase() + "\\Fold";
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, testBase());
    int seen = 0;
    for (const auto& c : vccbs_test::wineAnswers("registry.txt")) {
        if (c[0] == "regname") {
            ++seen;
            const std::string stored = vccbs_test::narrow(units(c[1]));
            ASSERT_TRUE(vccbs_test::deleteRegistryKey(RegHive::CurrentUser, RegView::Native, key));
            ASSERT_TRUE(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, stored,
                                                     RegValue::dword(1)));
            RegKey opened = nullptr;
            ASSERT_EQ(regOpenKey(regCurrentUser(), vccbs_test::widen(key), kRegRead, &opened).code(),
                      kErrorSuccess);
            const std::uint32_t status = regQueryValue(opened, units(c[2]), nullptr, nullptr, nullptr).code();
            regCloseKey(opened);
            EXPECT_EQ(std::to_string(status), c[3]) << c[1] << " asked as " << c[2];
        } else if (c[0] == "envname") {
            ++seen;
            const std::string name = vccbs_test::narrow(units(c[1]));
            vccbs_test::setEnv(name, "found");
            EXPECT_EQ(hexOf(expandEnvironmentStrings(units(c[2]))), c[3]) << c[1] << " asked as " << c[2];
            vccbs_test::unsetEnv(name);
        }
    }
    EXPECT_GT(seen, 50);
}
