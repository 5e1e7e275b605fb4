// Where the installation is found, and why none is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "product/base_config.h"
#include "product/install.h"
#include "product_test_util.h"
#include "support/text_util.h"

using namespace vccbs;
using product_test::kCommon;
using product_test::kSep;
using product_test::SavedRegistryValue;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

const char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quarnel Rerezu";

// Sets (text not null) or deletes one of the install values of the machine's
// hive, which is read when the user's has none.
bool put(const char* subkey, const char* name, const char* text) {
    if (!text) {
        vccbs_test::deleteRegistryValue(RegHive::LocalMachine, RegView::Native, subkey, name);
        return true;
    }
    return vccbs_test::setRegistryValue(RegHive::LocalMachine, RegView::Native, subkey, name,
                                        RegValue::string(text));
}

}  // namespace

// The registry's two values decide where the installation is; when neither
// names a folder that exists, the answer tells a missing folder from a missing
// or empty value.
TEST(InstallLocation, TheRegistryRouteSaysWhyNoFolderIsFound) {
    SavedRegistryValue savedRoots[] = {{RegHive::CurrentUser, kCommon, "InstallRoot"},
                                       {RegHive::LocalMachine, kCommon, "InstallRoot"},
                                       {RegHive::CurrentUser, kUninstall, "LocationRoot"},
                                       {RegHive::LocalMachine, kUninstall, "LocationRoot"}};
    for (const char* key : {kCommon, kUninstall})
        for (const char* name : {"InstallRoot", "LocationRoot"})
            vccbs_test::deleteRegistryValue(RegHive::CurrentUser, RegView::Native, key, name);
    vccbs_test::TempDir temp("vccbs-install");
    const std::string root = temp.path();
    ASSERT_TRUE(vccbs_test::writeFile(root + kSep + "raruvu6" + kSep + "marker", ""));
    const std::string gone = root + kSep + "gone";
    struct Case {
        const char* what;
        const char* installRoot;   // null: no value
        const char* locationRoot;  // null: no value
        std::uint32_t code;
        std::string context;  // empty: any
        std::string folder;   // on success
    };
    const std::vector<Case> cases = {
        {"no value", nullptr, nullptr, platform::kErrorFileNotFound, "", ""},
        {"an empty value", nullptr, "", KResult::kNotFound, "registry string: empty", ""},
        {"a missing folder", gone.c_str(), nullptr, platform::kErrorPathNotFound,
         "install location: the registry's folder is missing", ""},
        {"missing folders in both", gone.c_str(), gone.c_str(), platform::kErrorPathNotFound,
         "install location: the registry's folder is missing", ""},
        {"InstallRoot's folder", root.c_str(), nullptr, platform::kErrorSuccess, "", root + kSep + "raruvu6"},
        {"LocationRoot's folder after a missing one", gone.c_str(), root.c_str(), platform::kErrorSuccess, "",
         root + kSep + "raruvu6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(put(kCommon, "InstallRoot", c.installRoot));
        ASSERT_TRUE(put(kUninstall, "LocationRoot", c.locationRoot));
        platform::wstring dir = product_test::widen("stale");
        const KResult answer = locateInstallDirectory(false, dir);
        EXPECT_EQ(answer.code(), c.code) << answer.context();
        if (!c.context.empty()) {
            EXPECT_EQ(answer.context(), c.context);
        }
        EXPECT_EQ(product_test::narrow(dir), c.folder);
        EXPECT_EQ(installDirectory(false), dir);
    }
}

// In a child (the base module is loaded once per process). args: what lies in
// the installation where the base configuration module belongs ("fixture",
// "garbage" or "nothing"), then the code expected.
VCCBS_SCENARIO(baseModuleLoadReason) {
    const std::vector<std::string>& args = vccbs_test::scenarioArgs();
    const std::string install = product_test::layOutInstall(vccbs_test::scenarioFolder() + kSep + "suite");
    if (args.at(0) == "fixture") VCCBS_SCENARIO_CHECK(product_test::addBaseModule(install, nullptr));
    if (args.at(0) == "garbage")
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(
            install + kSep + product_test::moduleFile("vbaseconfigcenter64"), "text, not a module"));
    platform::ModuleHandle module = nullptr;
    const KResult answer = baseConfigModule(module);
    if (std::to_string(answer.code()) != args.at(1))
        std::fprintf(stderr, "answer %u from \"%s\"\n", static_cast<unsigned>(answer.code()),
                     answer.context());
    VCCBS_SCENARIO_CHECK(std::to_string(answer.code()) == args.at(1));
    VCCBS_SCENARIO_CHECK((module != nullptr) == answer.ok());
    return 0;
}

// A base configuration module that is missing and one that is no module are
// told apart; the loaded one answers success.
TEST(BaseConfigModule, AModuleThatDoesNotLoadSaysWhy) {
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    const std::vector<std::vector<std::string>> cases = {
        {"fixture", std::to_string(platform::kErrorSuccess)},
        {"nothing", std::to_string(platform::kErrorModNotFound)},
        {"garbage", std::to_string(platform::kErrorBadExeFormat)},
    };
    for (const auto& args : cases) {
        vccbs_test::ScenarioOptions options;
        options.args = args;
        const auto result = vccbs_test::runScenario("baseModuleLoadReason", options);
        EXPECT_TRUE(result.ok()) << args[0] << ": " << result.describe();
    }
}
