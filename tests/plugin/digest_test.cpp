// The signed digest list "md5.ini": its signature over the body's MD5 and the
// module's listed digest. The lists signed by openssl (fixtures/, made by
// fixtures/make-fixtures.sh) pin the format; lists made at run time are signed
// with the same test keys (tests/plugin/keys/).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "crypt/md5.h"
#include "crypt/rsa_key.h"
#include "crypt/rsa_sign.h"
#include "crypt/settings.h"
#include "platform/files.h"
#include "platform/module.h"
#include "plugin/digest_list.h"
#include "plugin/util.h"
#include "support/scenario.h"
#include "support/text_util.h"

#ifndef VCCBS_PLUGIN_TEST_DATA
#error "VCCBS_PLUGIN_TEST_DATA names tests/plugin"
#endif

using vccbs::platform::wstring;
using vccbs_test::widen;

namespace {

// The module's file name, which is also its entry in the list.
const std::string kEntry = std::string("vpluginconfigcenter64") + vccbs::platform::moduleSuffix();

std::string data(const std::string& relative) {
    return vccbs_test::readFile(vccbs_test::joinPath(VCCBS_PLUGIN_TEST_DATA, relative));
}

struct TestKey {
    int bits;
    std::string publicDer, privateDer;
};

TestKey testKey(int bits) {
    const std::string base = "keys/digest-test-" + std::to_string(bits);
    return {bits, data(base + ".pub.der"), data(base + ".pk8.der")};
}

// MD5 digits of a text, from the project's own MD5 (pinned by its RFC vectors).
std::string md5Text(const std::string& text) {
    const wstring digest =
        vccbs::md5HexString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return std::string(digest.begin(), digest.end());
}

// A list: body, then the signature of the body's MD5 digits.
std::string signedList(const std::string& body, const TestKey& key) {
    return body + vccbs::rsaSha1SignHex(key.privateDer, md5Text(body));
}

}  // namespace

TEST(DigestList, ListsSignedByOpensslVerifyAndAnyChangeBreaksThem) {
    for (int bits : {512, 2048}) {
        const TestKey key = testKey(bits);
        ASSERT_FALSE(key.publicDer.empty()) << bits;
        const std::string list = data("fixtures/md5-" + std::to_string(bits) + ".ini");
        ASSERT_EQ(vccbs::rsaModulusLength(key.publicDer), static_cast<std::size_t>(bits / 8));
        const std::size_t trailer = static_cast<std::size_t>(bits / 4);
        std::string body;
        EXPECT_TRUE(vccbs::digestListSigned(list, key.publicDer, &body)) << bits;
        EXPECT_EQ(body, list.substr(0, list.size() - trailer));
        // The same signature from the signing code the tools use (PKCS #1 v1.5 is deterministic).
        EXPECT_EQ(signedList(body, key), list) << bits;

        std::string changedBody = list;
        changedBody[10] ^= 1;
        EXPECT_FALSE(vccbs::digestListSigned(changedBody, key.publicDer, nullptr))
            << "body changed, " << bits;
        std::string changedTrailer = list;
        changedTrailer[list.size() - 3] = changedTrailer[list.size() - 3] == '0' ? '1' : '0';
        EXPECT_FALSE(vccbs::digestListSigned(changedTrailer, key.publicDer, nullptr))
            << "trailer changed, " << bits;
        EXPECT_FALSE(vccbs::digestListSigned(list.substr(list.size() - trailer), key.publicDer, nullptr))
            << "nothing but a trailer: an empty body is never hashed, " << bits;
        EXPECT_FALSE(vccbs::digestListSigned(list.substr(1), key.publicDer, nullptr)) << "cut, " << bits;
        EXPECT_FALSE(vccbs::digestListSigned("", key.publicDer, nullptr));
    }
    // A list is verified only by the key that signed it; the trailer follows the key.
    EXPECT_FALSE(vccbs::digestListSigned(data("fixtures/md5-512.ini"), testKey(2048).publicDer, nullptr));
    EXPECT_FALSE(vccbs::digestListSigned(data("fixtures/md5-2048.ini"), testKey(512).publicDer, nullptr));
    EXPECT_FALSE(vccbs::digestListSigned(data("fixtures/md5-2048.ini"), "not a key", nullptr));
}

TEST(DigestList, TheModuleMustBeListedWithItsLowerCaseDigest) {
    vccbs_test::TempDir temp;
    const std::string module = temp.file("addons/cfg/" + kEntry);
    const std::string content = "module bytes \x01\x02\x03";
    ASSERT_TRUE(vccbs_test::writeFile(module, content));
    const std::string digest = md5Text(content);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const TestKey key = testKey(2048);
    using vccbs::KResult;
    namespace platform = vccbs::platform;
    struct Case {
        const char* name;
        std::string body;
        std::uint32_t code;  // 0: accepted
    } cases[] = {
        {"listed", "[General]\r\n" + kEntry + "=" + digest + "\r\n", 0},
        {"upper case", "[General]\r\n" + kEntry + "=" + upper + "\r\n", platform::kTrustBadDigest},
        {"other digest", "[General]\r\n" + kEntry + "=" + md5Text("other") + "\r\n",
         platform::kTrustBadDigest},
        {"not listed", "[General]\r\nother.dll=" + digest + "\r\n", KResult::kNotFound},
        {"other section", "[Other]\r\n" + kEntry + "=" + digest + "\r\n", KResult::kNotFound},
        {"empty entry", "[General]\r\n" + kEntry + "=\r\n", KResult::kNotFound},
    };
    const std::string listPath = temp.file("addons/cfg/md5.ini");
    auto code = [&](const std::string& modulePath, const std::string& contentPath, const std::string& der) {
        return vccbs::digestListAccepts(widen(modulePath),
                                        contentPath.empty() ? wstring() : widen(contentPath), der)
            .code();
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(vccbs_test::writeFile(listPath, signedList(c.body, key)));
        EXPECT_EQ(code(module, "", key.publicDer), c.code) << c.name;
    }
    // Signed with the 512-bit key in the original 128-digit form, checked with that key.
    ASSERT_TRUE(vccbs_test::writeFile(listPath, signedList(cases[0].body, testKey(512))));
    EXPECT_EQ(code(module, "", testKey(512).publicDer), 0u);
    EXPECT_EQ(code(module, "", key.publicDer), platform::kBadSignature);
    // An unsigned list, a missing list, a module that is not there, a path without a folder.
    ASSERT_TRUE(vccbs_test::writeFile(listPath, cases[0].body));
    EXPECT_EQ(code(module, "", key.publicDer), platform::kBadSignature);
    ASSERT_TRUE(vccbs_test::writeFile(listPath, signedList(cases[0].body, key)));
    EXPECT_EQ(code(temp.file("addons/cfg/missing.dll"), "", key.publicDer), platform::kErrorReadFault);
    EXPECT_EQ(code("vpluginconfigcenter64.dll", "", key.publicDer), platform::kErrorInvalidParameter);
    // No folder, hence no list: Windows names the missing folder, POSIX the missing file.
#if defined(_WIN32)
    const std::uint32_t noFolder = platform::kErrorPathNotFound;
#else
    const std::uint32_t noFolder = platform::kErrorFileNotFound;
#endif
    EXPECT_EQ(code(temp.file("elsewhere/vpluginconfigcenter64.dll"), "", key.publicDer), noFolder);
    // A list larger than the reader takes is refused by its size.
    ASSERT_TRUE(
        vccbs_test::writeFile(temp.file("big/md5.ini"), std::string(vccbs::kMaxDigestListBytes + 1, ';')));
    EXPECT_EQ(code(temp.file("big/" + kEntry), "", key.publicDer), platform::kErrorFileTooLarge);
    // The module's content may be read under another name (the open descriptor).
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("copy.bin"), content));
    EXPECT_EQ(code(module, temp.file("copy.bin"), key.publicDer), 0u);
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("copy.bin"), content + "x"));
    EXPECT_EQ(code(module, temp.file("copy.bin"), key.publicDer), platform::kTrustBadDigest);
}

TEST(DigestList, TheBuildForTheTestsVerifiesWithTheTestKey) {
#if defined(VCCBS_TEST_SIGNING_KEYS)
    EXPECT_EQ(vccbs::settingValue(vccbs::Setting::digestListKey), testKey(2048).publicDer);
    vccbs_test::TempDir temp;
    const std::string module = temp.file(kEntry);
    ASSERT_TRUE(vccbs_test::writeFile(module, "bytes"));
    ASSERT_TRUE(vccbs_test::writeFile(
        temp.file("md5.ini"),
        signedList("[General]\r\n" + kEntry + "=" + md5Text("bytes") + "\r\n", testKey(2048))));
    EXPECT_TRUE(vccbs::checkDllDigest(widen(module)));
    EXPECT_TRUE(vccbs::utilInstance()->checkDllDigest(widen(module)));
#else
    GTEST_SKIP() << "configure with -DVCCBS_TEST_SIGNING_KEYS=ON (scripts/test.sh and the presets do)";
#endif
}

// The entry is looked up in the list's bytes themselves, with the answers the
// INI call gives for the same file (GetPrivateProfileStringW under Wine).
TEST(DigestList, TheEntryLookupInTheListsBytesAnswersAsTheIniCallOnTheFile) {
    const std::string digest = md5Text("module");
    const std::string trailer(128, 'a');
    const std::string utf16 = std::string("\xFF\xFE", 2) + [&] {
        std::string out;
        for (char c : "[General]\r\n" + kEntry + "=" + digest + "\r\n") out += std::string{c, '\0'};
        return out;
    }();
    const struct {
        std::string list;
        std::string expected;
    } cases[] = {
        {"[General]\r\n" + kEntry + "=" + digest + "\r\n" + trailer, digest},
        {"[General]\r\n" + kEntry + "=" + digest + trailer, digest + trailer},  // no line end: joined
        {"[general]\n  " + kEntry + "  =  \"" + digest + "\"  \n" + trailer, digest},
        {"[General]\r\n" + kEntry + "=first\r\n" + kEntry + "=" + digest + "\r\n" + trailer, "first"},
        {"[Other]\r\n" + kEntry + "=x\r\n[General]\r\n" + kEntry + "=" + digest + "\r\n[General]\r\n" +
             trailer,
         digest},
        {"[General]\r\nother=" + digest + "\r\n" + trailer, ""},
        {"\xEF\xBB\xBF[General]\r\n" + kEntry + "=" + digest + "\r\n" + trailer, digest},
        {utf16 + trailer, digest},  // the trailer's bytes are read as UTF-16 units on a line of their own
    };
    vccbs_test::TempDir temp;
    const std::string path = temp.file("md5.ini");
    for (const auto& c : cases) {
        const std::string& list = c.list;
        ASSERT_TRUE(vccbs_test::writeFile(path, list));
        vccbs::platform::wchar fromFile[256] = {}, fromBytes[256] = {};
        const auto fileCount = vccbs::platform::iniReadString(VCCBS_W("General"), widen(kEntry), wstring(),
                                                              fromFile, 256, widen(path));
        const auto bytesCount = vccbs::platform::iniReadStringFromBytes(
            list, VCCBS_W("General"), widen(kEntry), wstring(), fromBytes, 256);
        EXPECT_EQ(bytesCount, fileCount) << list;
        EXPECT_EQ(wstring(fromBytes), wstring(fromFile)) << list;
        EXPECT_EQ(wstring(fromBytes), widen(c.expected)) << list;
    }
}
