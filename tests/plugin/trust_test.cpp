// Publisher trust: an Authenticode signature by an expected publisher makes a
// module in a trusted place acceptable without a digest list. On Windows the
// fixture module is signed at build time (modules/pluginconfig_fixture/
// sign_module.sh); Wine's WinVerifyTrust does not check the certificate chain,
// so an untrusted root is shown through the trust-check seam. On Linux no
// publisher is trusted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crypt/md5.h"
#include "crypt/rsa_sign.h"
#include "crypt/settings.h"
#include "platform/signing.h"
#include "plugin/plugin_check.h"
#include "support/debug_capture.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

using vccbs::platform::wstring;
using vccbs_test::widen;

namespace {

// Has the signature the trust-check seam expects and ignores the path, so every file gets the same
// failing status while it is installed. Any function put in its place must return 0 for success
// and a nonzero status for failure.
long untrustedRoot(const wstring&) { return static_cast<long>(0x800B0109L); }

}  // namespace

#if defined(_WIN32)

namespace {

const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";

// The variant picks a folder and the file name stays the same. The bytes therefore fit the name
// used for the module and for its entry in the digest list. An unreadable fixture has to be caught
// by the caller, as the scenario does by testing for empty bytes.
std::string fixture(const std::string& variant) {
    return vccbs_test::readFile(
        vccbs_test::joinPath(VCCBS_PLUGINCONFIG_FIXTURE_DIR, variant + "/vpluginconfigcenter64.dll"));
}

// Copying wide units to chars loses nothing here, since a hex digest consists of ASCII digits and
// letters.
std::string md5Text(const std::string& text) {
    const wstring digest =
        vccbs::md5HexString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return std::string(digest.begin(), digest.end());
}

// args: the fixture variant, "list" to add a signed digest list, "untrusted" to
// answer 0x800B0109 from the trust check, the folder below <dir>.
VCCBS_SCENARIO(trustCheck) {
    const std::string dir = vccbs_test::scenarioFolder();
    const auto& args = vccbs_test::scenarioArgs();
    vccbs_test::ScopedRegistryKey common(vccbs_test::RegHive::CurrentUser, kCommon);
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(
        vccbs_test::RegHive::CurrentUser, vccbs_test::RegView::Native, kCommon, "InstallRoot",
        vccbs_test::RegValue::string(vccbs_test::joinPath(dir, "suite"))));
    VCCBS_SCENARIO_CHECK(vccbs_test::makeDirectory(vccbs_test::joinPath(dir, "suite/raruvu6")));
    const std::string folder = vccbs_test::joinPath(dir, args.at(3));
    const std::string module = vccbs_test::joinPath(folder, "vpluginconfigcenter64.dll");
    const std::string bytes = fixture(args.at(0));
    VCCBS_SCENARIO_CHECK(!bytes.empty() && vccbs_test::writeFile(module, bytes));
    if (args.at(1) == "list") {
        const std::string body = "[General]\r\nvpluginconfigcenter64.dll=" + md5Text(bytes) + "\r\n";
        const std::string key = vccbs_test::readFile(
            vccbs_test::joinPath(VCCBS_PLUGIN_TEST_DATA, "keys/digest-test-2048.pk8.der"));
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(vccbs_test::joinPath(folder, "md5.ini"),
                                                   body + vccbs::rsaSha1SignHex(key, md5Text(body))));
    }
    if (args.at(2) == "untrusted") vccbs::platform::setTrustCheckForTests(&untrustedRoot);
    const bool accepted = vccbs::checkPathValidity(widen(module)).ok();
    std::printf("%s\n", accepted ? "accepted" : "refused");
    return 0;
}

}  // namespace

TEST(PublisherTrust, TheSignerOfASignedModuleIsRead) {
    vccbs_test::TempDir temp;
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("signed.dll"), fixture("signed")));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("unsigned.dll"), fixture("full")));
    wstring name;
    ASSERT_TRUE(vccbs::platform::signerDisplayName(widen(temp.file("signed.dll")), name));
    EXPECT_EQ(name, widen(vccbs::settingValue(vccbs::Setting::publisherName1)));
    EXPECT_EQ(vccbs::platform::verifyFileTrustStatus(widen(temp.file("unsigned.dll"))),
              static_cast<long>(0x800B0100L));
    EXPECT_FALSE(vccbs::platform::signerDisplayName(widen(temp.file("unsigned.dll")), name));
    EXPECT_TRUE(vccbs::isPublisherTrusted(widen(temp.file("signed.dll"))));
    EXPECT_FALSE(vccbs::isPublisherTrusted(widen(temp.file("unsigned.dll"))));
    vccbs::platform::setTrustCheckForTests(&untrustedRoot);
    EXPECT_FALSE(vccbs::isPublisherTrusted(widen(temp.file("signed.dll"))));
    vccbs::platform::setTrustCheckForTests(nullptr);
}

TEST(PublisherTrust, AnExpectedPublisherStandsInForTheDigestListOnlyInATrustedPlace) {
    struct Case {
        const char* variant;
        const char* list;
        const char* trust;
        const char* folder;
        const char* expected;
    } cases[] = {
        {"signed", "-", "-", "suite/raruvu6/addons/cfg", "accepted"},
        {"signed", "-", "-", "outside", "refused"},  // not safe, whoever signed it
        {"signed", "-", "untrusted", "suite/raruvu6/addons/cfg", "refused"},
        {"signed", "list", "untrusted", "suite/raruvu6/addons/cfg", "accepted"},  // judged by the list
        {"signed_case", "-", "-", "suite/raruvu6/addons/cfg", "refused"},         // the name differs in case
        {"signed_case", "list", "-", "suite/raruvu6/addons/cfg", "accepted"},
        {"full", "-", "-", "suite/raruvu6/addons/cfg", "refused"},  // unsigned, no list
    };
    for (const Case& c : cases) {
        vccbs_test::ScenarioOptions options;
        // The order must match what the scenario reads by position: variant, list, trust, folder.
        // "-" stands for "leave this out", since the scenario compares only with "list" and
        // "untrusted".
        options.args = {c.variant, c.list, c.trust, c.folder};
        const auto result = vccbs_test::runScenario("trustCheck", options);
        // A child that failed its setup stops the test here, before its output could be mistaken
        // for a verdict.
        ASSERT_TRUE(result.ok()) << result.describe();
        EXPECT_EQ(result.out, std::string(c.expected) + "\n")
            << c.variant << " " << c.list << " " << c.trust << " " << c.folder;
    }
}

#else

// 0 is the success status, the strongest answer a trust check can give.
long trusted(const wstring&) { return 0; }

TEST(PublisherTrust, NoPublisherIsTrustedOnLinux) {
    vccbs_test::TempDir temp;
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("module.so"), "bytes"));
    wstring name;
    EXPECT_FALSE(vccbs::platform::signerDisplayName(widen(temp.file("module.so")), name));
    EXPECT_EQ(vccbs::platform::verifyFileTrustStatus(widen(temp.file("module.so"))),
              static_cast<long>(0x800B0100L));
    EXPECT_FALSE(vccbs::isPublisherTrusted(widen(temp.file("module.so"))));
    // Even a trust check that passes names no signer here.
    vccbs::platform::setTrustCheckForTests(&trusted);
    EXPECT_FALSE(vccbs::isPublisherTrusted(widen(temp.file("module.so"))));
    vccbs::platform::setTrustCheckForTests(&untrustedRoot);
    EXPECT_FALSE(vccbs::isPublisherTrusted(widen(temp.file("module.so"))));
    vccbs::platform::setTrustCheckForTests(nullptr);
}

#endif
