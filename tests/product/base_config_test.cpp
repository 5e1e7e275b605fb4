// The base configuration module: found in the installation by the real loading
// code, loaded once per process, so every case runs in a child process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "product/base_config.h"
#include "product_test_util.h"
#include "support/registry_helper.h"
#include "support/scenario.h"

using product_test::kSep;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";

// Lays out <folder>/<name>/raruvu6 with the fixture module and its answers
// (an empty config: no module), and returns <folder>/<name>.
std::string layOut(const std::string& name, const char* config) {
    const std::string root = vccbs_test::scenarioFolder() + kSep + name;
    const std::string dir = root + kSep + "raruvu6";
    vccbs_test::writeFile(dir + kSep + "marker", "");
    if (config) {
        product_test::copyFile(product_test::basecfgFixture(),
                           dir + kSep + product_test::moduleFile("vbaseconfigcenter64"));
        vccbs_test::writeFile(dir + kSep + "basecfg.txt", config);
    }
    return root;
}

bool setInstallRoot(RegHive hive, const std::string& root) {
    return vccbs_test::setRegistryValue(hive, RegView::Native, kCommon, "InstallRoot",
                                        RegValue::string(root));
}

}  // namespace

VCCBS_SCENARIO(baseModulePresent) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, kCommon);
    VCCBS_SCENARIO_CHECK(
        setInstallRoot(RegHive::CurrentUser, layOut("suite",
                                                    "support UseVccSdk off\nsupport Other on\n"
                                                    "value PluginPlatformProductName value Rerezu Pro\n")));
    VCCBS_SCENARIO_CHECK(vccbs::baseConfigProc("support") != nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::baseConfigProc("nonexistent") == nullptr);
    VCCBS_SCENARIO_CHECK(!vccbs::baseSupport("UseVccSdk"));
    VCCBS_SCENARIO_CHECK(vccbs::baseSupport("Other"));
    VCCBS_SCENARIO_CHECK(vccbs::baseSupport("Unlisted"));
    bool ok = false;
    VCCBS_SCENARIO_CHECK(
        std::strcmp(vccbs::baseValue("PluginPlatformProductName", "value", &ok), "Rerezu Pro") == 0);
    VCCBS_SCENARIO_CHECK(ok);
    VCCBS_SCENARIO_CHECK(
        std::strcmp(vccbs::baseValue("PluginPlatformProductName", "value", nullptr), "Rerezu Pro") == 0);
    // The module answers null for what it does not know: an empty text.
    ok = true;
    VCCBS_SCENARIO_CHECK(std::strcmp(vccbs::baseValue("Unknown", "value", &ok), "") == 0);
    VCCBS_SCENARIO_CHECK(!ok);
    return 0;
}

// Checks the answers of an absent module.
static int expectAbsent() {
    VCCBS_SCENARIO_CHECK(vccbs::baseConfigProc("support") == nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::baseSupport("UseVccSdk"));
    bool ok = true;
    VCCBS_SCENARIO_CHECK(std::strcmp(vccbs::baseValue("PluginPlatformProductName", "value", &ok), "") == 0);
    VCCBS_SCENARIO_CHECK(!ok);
    VCCBS_SCENARIO_CHECK(std::strcmp(vccbs::baseValue("PluginPlatformProductName", "value", nullptr), "") ==
                         0);
    return 0;
}

VCCBS_SCENARIO(baseModuleMissing) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, kCommon);
    VCCBS_SCENARIO_CHECK(setInstallRoot(RegHive::CurrentUser, layOut("suite", nullptr)));
    return expectAbsent();
}

VCCBS_SCENARIO(baseModuleNoInstallation) { return expectAbsent(); }

// The load is decided once: a module that appears later is not loaded.
VCCBS_SCENARIO(baseModuleNotRetried) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, kCommon);
    VCCBS_SCENARIO_CHECK(setInstallRoot(RegHive::CurrentUser, layOut("suite", nullptr)));
    VCCBS_SCENARIO_CHECK(vccbs::baseSupport("UseVccSdk"));
    layOut("suite", "support UseVccSdk off\n");
    VCCBS_SCENARIO_CHECK(vccbs::baseConfigProc("support") == nullptr);
    VCCBS_SCENARIO_CHECK(vccbs::baseSupport("UseVccSdk"));
    return 0;
}

// The desktop user's hive names another installation than the process's own:
// the module comes from the process's own.
VCCBS_SCENARIO(baseModuleFromOwnInstallation) {
    VCCBS_SCENARIO_CHECK(
        setInstallRoot(RegHive::InteractiveUser, layOut("desktop", "value who am desktop\n")));
    VCCBS_SCENARIO_CHECK(setInstallRoot(RegHive::CurrentUser, layOut("own", "value who am own\n")));
    bool ok = false;
    VCCBS_SCENARIO_CHECK(std::strcmp(vccbs::baseValue("who", "am", &ok), "own") == 0);
    return 0;
}

VCCBS_SCENARIO(baseModuleOnlyInDesktopInstallation) {
    VCCBS_SCENARIO_CHECK(
        setInstallRoot(RegHive::InteractiveUser, layOut("desktop", "support UseVccSdk off\n")));
    return expectAbsent();
}

TEST(BaseConfig, LoadsTheModuleOfTheInstallation) {
    ASSERT_TRUE(vccbs_test::fileExists(product_test::basecfgFixture())) << product_test::basecfgFixture();
    for (const char* scenario :
         {"baseModulePresent", "baseModuleMissing", "baseModuleNoInstallation", "baseModuleNotRetried"}) {
        auto result = vccbs_test::runScenario(scenario);
        EXPECT_TRUE(result.ok()) << scenario << ": " << result.describe();
    }
}

TEST(BaseConfig, IgnoresTheDesktopUsersInstallation) {
    if (!vccbs_test::interactiveHiveSeparate())
        GTEST_SKIP() << "under Wine the prefix user is the desktop user: no hive of another user";
    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_REGISTRY_INTERACTIVE"] = "{dir}/desktop-registry";
    for (const char* scenario : {"baseModuleFromOwnInstallation", "baseModuleOnlyInDesktopInstallation"}) {
        auto result = vccbs_test::runScenario(scenario, options);
        EXPECT_TRUE(result.ok()) << scenario << ": " << result.describe();
    }
}
