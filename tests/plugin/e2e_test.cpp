// The library as a host loads it, finding its store module through the plugin
// configuration: a plugin-configuration module at its default place in an
// installation laid out for the test, checked against the digest list that
// openssl signed at build time, answers where the store module is. Built twice:
// without a store module beside the executable (the store is reachable only
// through the plugin configuration) and with one (the place the library falls
// back to when the plugin configuration is refused).
#include <gtest/gtest.h>

#include <vccbs/vccbs.h>

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>

#include <cstdio>
#include <string>

#include "support/registry_helper.h"
#include "support/scenario.h"

using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";
const char kEntry[] = "Software\\quarnel\\Rerezu\\6.0\\plugins\\vpluginconfigentry";

using vccbs_test::kModuleSuffix;
using vccbs_test::kSep;

std::string fromHex(const char* hex) {
    std::string out;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

// The registry's form of a folder, made here with Crypto++ directly:
// Base64 of AES-128-CBC (PKCS #7) of the folder's UTF-8 text.
std::string encryptedFolder(const std::string& folder) {
    const std::string key = fromHex(VCCBS_E2E_PLUGIN_PATH_KEY), iv = fromHex(VCCBS_E2E_PLUGIN_PATH_IV);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(reinterpret_cast<const CryptoPP::byte*>(key.data()),
                                                      key.size(),
                                                      reinterpret_cast<const CryptoPP::byte*>(iv.data()));
    std::string text;
    CryptoPP::StringSource(folder, true,
                           new CryptoPP::StreamTransformationFilter(
                               aes, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false)));
    return text;
}

std::string fixture(const std::string& name) {
    return vccbs_test::readFile(vccbs_test::joinPath(VCCBS_PLUGINCONFIG_FIXTURE_DIR, "full/" + name));
}

// <dir>/<folder>: the plugin-configuration module, its signed list and its
// script, which places the store module of every application in <dir>/sdk.
bool placePluginConfig(const std::string& dir, const std::string& folder) {
    const std::string at = vccbs_test::joinPath(dir, folder);
    return vccbs_test::writeFile(
               vccbs_test::joinPath(at, std::string("vpluginconfigcenter64") + kModuleSuffix),
               fixture(std::string("vpluginconfigcenter64") + kModuleSuffix)) &&
           vccbs_test::writeFile(vccbs_test::joinPath(at, "md5.ini"), fixture("md5.ini")) &&
           vccbs_test::writeFile(vccbs_test::joinPath(at, "pluginconfig.txt"),
                                 "path * vccsdk " + vccbs_test::joinPath(dir, "sdk") + "\n");
}

// The module finds its script by an absolute path: on Linux it runs from a
// sealed copy of itself, which has no folder.
void nameScript(const std::string& dir, const std::string& folder) {
    vccbs_test::setEnv("VCCBS_PLUGINCONFIG_SCRIPT",
                       vccbs_test::joinPath(vccbs_test::joinPath(dir, folder), "pluginconfig.txt"));
}

// args: where the plugin-configuration module sits ("default" in the
// installation, "outside" registered from a folder outside every trusted
// place). Writes a value and reads it back in the same process.
VCCBS_SCENARIO(storeThroughPluginConfig) {
    const std::string dir = vccbs_test::scenarioFolder();
    const std::string where = vccbs_test::scenarioArgs().at(0);
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey entry(RegHive::CurrentUser, kEntry);
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kCommon,
                                                      "InstallRoot",
                                                      RegValue::string(vccbs_test::joinPath(dir, "suite"))));
    VCCBS_SCENARIO_CHECK(vccbs_test::makeDirectory(vccbs_test::joinPath(dir, "suite/raruvu6")));
    if (where == "default") {
        VCCBS_SCENARIO_CHECK(placePluginConfig(dir, "suite/raruvu6/addons/vpluginconfigcenter"));
        nameScript(dir, "suite/raruvu6/addons/vpluginconfigcenter");
    } else {
        VCCBS_SCENARIO_CHECK(placePluginConfig(dir, "outside"));
        nameScript(dir, "outside");
        VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(
            RegHive::CurrentUser, RegView::Native, kEntry, "dllPath",
            RegValue::string(encryptedFolder(vccbs_test::joinPath(dir, "outside") + kSep))));
    }
    const bool written = vccbs::setValue("demo/greeting", "through the plugin configuration");
    // flushRead asks the store itself (value could answer from the cache).
    const std::string read = vccbs::flushRead("demo/greeting", "<none>").str();
    std::printf("written=%d\nread=%s\n", written ? 1 : 0, read.c_str());
    return 0;
}

}  // namespace

#if !defined(VCCBS_E2E_STORE_BESIDE_HOST)

TEST(PluginConfigEndToEnd, TheStoreModuleIsFoundThroughAValidatedPluginConfiguration) {
#if !defined(VCCBS_TEST_SIGNING_KEYS)
    GTEST_SKIP() << "the fixture's digest list is signed with the tests' key: configure with "
                    "-DVCCBS_TEST_SIGNING_KEYS=ON";
#endif
    vccbs_test::TempDir temp;
    ASSERT_TRUE(vccbs_test::writeFile(temp.file(std::string("sdk/vccsdk") + kModuleSuffix),
                                      vccbs_test::readFile(VCCBS_E2E_STORE_MODULE)));
    vccbs_test::ScenarioOptions options;
    options.folder = temp.path();
    options.args = {"default"};
    const auto result = vccbs_test::runScenario("storeThroughPluginConfig", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "written=1\nread=through the plugin configuration\n") << result.err;
}

TEST(PluginConfigEndToEnd, ARefusedPluginConfigurationLeavesNoStoreWhenNoneIsBesideTheHost) {
    vccbs_test::TempDir temp;
    ASSERT_TRUE(vccbs_test::writeFile(temp.file(std::string("sdk/vccsdk") + kModuleSuffix),
                                      vccbs_test::readFile(VCCBS_E2E_STORE_MODULE)));
    vccbs_test::ScenarioOptions options;
    options.folder = temp.path();
    options.args = {"outside"};
    const auto result = vccbs_test::runScenario("storeThroughPluginConfig", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "written=0\nread=<none>\n") << result.err;
}

#else

TEST(PluginConfigEndToEnd, ARefusedPluginConfigurationFallsBackToTheStoreBesideTheHost) {
    // <dir>/sdk stays empty: only the module beside the host can answer.
    vccbs_test::TempDir temp;
    vccbs_test::ScenarioOptions options;
    options.folder = temp.path();
    options.args = {"outside"};
    const auto result = vccbs_test::runScenario("storeThroughPluginConfig", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "written=1\nread=through the plugin configuration\n") << result.err;
}

#endif
