// Environment expansion, the shell's special folders and code-signing answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/module.h"
#include "platform/signing.h"
#include "plugin/plugin_check.h"
#include "product/user_folders.h"
#include "support/scenario.h"
#include "support/text_util.h"

using namespace vccbs::platform;
using vccbs_test::narrow;
using vccbs_test::widen;

namespace {

// The base configuration fixture module as built.
std::string baseConfigFixture() {
    return vccbs_test::joinPath(VCCBS_BASECFG_FIXTURE_DIR, std::string("vbaseconfigcenter64") + moduleSuffix());
}

}  // namespace

TEST(Folders, ExpandsKnownVariablesAndKeepsUnknownOnes) {
    vccbs_test::setEnv("VCCBS_ENV_TEST_A", "alpha");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"%VCCBS_ENV_TEST_A%\\x", "alpha\\x"},
        {"a%VCCBS_ENV_TEST_A%b%VCCBS_ENV_TEST_A%", "aalphabalpha"},
        {"%VCCBS_ENV_TEST_UNSET%\\y", "%VCCBS_ENV_TEST_UNSET%\\y"},
        {"%VCCBS_ENV_TEST_UNSET%%VCCBS_ENV_TEST_A%", "%VCCBS_ENV_TEST_UNSET%alpha"},
        {"100% sure", "100% sure"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(narrow(expandEnvironmentStrings(widen(c.text))), c.expected) << c.text;
}

// Names are found without regard to case, beyond ASCII too (the Cyrillic and
// Latin-1 letters of the last case).
TEST(Folders, ExpandsVariablesWhateverTheCaseOfTheirNames) {
    vccbs_test::setEnv("VCCBS_ENV_TEST_DATA_DIR", "data");
    vccbs_test::setEnv("VCCBS_ENV_TEST_\xD0\x9F\xC3\x84", "cyrillic");  // ПÄ
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"%Vccbs_Env_Test_Data_Dir%\\x", "data\\x"},
        {"%vccbs_env_test_data_dir%", "data"},
        {"%VCCBS_ENV_TEST_DATA_DIR%", "data"},
        {"%vccbs_env_test_data_dirx%", "%vccbs_env_test_data_dirx%"},
        {"%vccbs_env_test_\xD0\xBF\xC3\xA4%", "cyrillic"},  // пä
    };
    for (const Case& c : cases)
        EXPECT_EQ(narrow(expandEnvironmentStrings(widen(c.text))), c.expected) << c.text;
    vccbs_test::unsetEnv("VCCBS_ENV_TEST_DATA_DIR");
    vccbs_test::unsetEnv("VCCBS_ENV_TEST_\xD0\x9F\xC3\x84");
}

#if !defined(_WIN32)
// Linux alone can hold two variables whose names differ only in case: the exact
// name wins, whichever comes first in the environment.
TEST(Folders, ExactNameWinsOverOneOfAnotherCase) {
    setenv("VCCBS_ENV_TEST_Mixed", "mixed", 1);
    setenv("VCCBS_ENV_TEST_MIXED", "upper", 1);
    EXPECT_EQ(narrow(expandEnvironmentStrings(widen("%VCCBS_ENV_TEST_Mixed%"))), "mixed");
    EXPECT_EQ(narrow(expandEnvironmentStrings(widen("%VCCBS_ENV_TEST_MIXED%"))), "upper");
    unsetenv("VCCBS_ENV_TEST_Mixed");
    unsetenv("VCCBS_ENV_TEST_MIXED");
}
#endif

TEST(Folders, RoamingApplicationDataFolder) {
    wchar out[260] = {};
    ASSERT_TRUE(shellSpecialFolder(26, out, 260));
    EXPECT_NE(narrow(out), "");
#if !defined(_WIN32)
    const std::string saved = vccbs_test::getEnv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-config", 1);
    ASSERT_TRUE(shellSpecialFolder(26, out, 260));
    EXPECT_EQ(narrow(out), "/tmp/xdg-config");
    EXPECT_FALSE(shellSpecialFolder(26, out, 5));   // does not fit
    EXPECT_FALSE(shellSpecialFolder(5, out, 260));  // only the roaming folder is known here
    // A relative value is no XDG folder: the home's .config is used instead.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ASSERT_TRUE(shellSpecialFolder(26, out, 260));
    EXPECT_EQ(narrow(out), vccbs_test::getEnv("HOME") + "/.config");
    if (saved.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
#endif
}

#if !defined(_WIN32)
// Linux only (Windows has a real registry with the shell's own values): with
// neither a .reg file nor a base configuration module, the library's registry
// route finds the roaming application-data folder among the emulation's
// built-in shell folders at the first attempt, the same XDG folder the shell
// route gives, and the user's plugin pool lies below it. args: "xdg" (the
// child's XDG_CONFIG_HOME is <dir>/config) or "home" (unset, HOME <dir>/home).
VCCBS_SCENARIO(appDataWithoutRegistryFiles) {
    const std::string dir = vccbs_test::scenarioFolder();
    const std::string expected =
        vccbs_test::scenarioArgs().at(0) == "xdg" ? dir + "/config" : dir + "/home/.config";
    const std::string found = narrow(vccbs::userAppDataFolder());
    if (found != expected)
        std::fprintf(stderr, "found \"%s\", expected \"%s\"\n", found.c_str(), expected.c_str());
    VCCBS_SCENARIO_CHECK(found == expected);
    const std::string pool = narrow(vccbs::pluginPoolFolder());
    std::fprintf(stderr, "pool \"%s\"\n", pool.c_str());
    VCCBS_SCENARIO_CHECK(pool.compare(0, expected.size() + 9, expected + "/Quarnel/") == 0);
    VCCBS_SCENARIO_CHECK(pool.size() > expected.size() + 9);
    return 0;
}

TEST(Folders, AppDataFromTheRegistryEmulationWithoutFiles) {
    for (const char* kind : {"xdg", "home"}) {
        vccbs_test::ScenarioOptions options;
        options.args = {kind};
        options.timeoutSeconds = 20;  // a search that waits for the value fails the answer long before
        if (std::string(kind) == "home") {
            options.unset = {"XDG_CONFIG_HOME"};
            options.env["HOME"] = "{dir}/home";
        }
        const vccbs_test::ScenarioResult r = vccbs_test::runScenario("appDataWithoutRegistryFiles", options);
        EXPECT_TRUE(r.ok()) << kind << ": " << r.describe();
    }
}
#endif

TEST(Signing, UnsignedFileIsNotTrustedAndHasNoSigner) {
    const wstring exe = hostExecutablePathW();
    EXPECT_FALSE(verifyFileTrust(exe));
    wstring name = widen("stale");
    EXPECT_FALSE(signerDisplayName(exe, name));
    EXPECT_EQ(name, wstring());
}

TEST(Modules, LoadByEitherPathFormAndFindExports) {
    const std::string fixture = baseConfigFixture();
    ModuleHandle wide = nullptr;
    ASSERT_TRUE(loadModule(widen(fixture), wide)) << fixture;
    ASSERT_NE(wide, nullptr) << fixture;
    ModuleHandle narrowForm = nullptr;
    EXPECT_TRUE(loadModule(fixture, narrowForm));  // ASCII path: the same text in any code page
    EXPECT_EQ(narrowForm, wide);
    EXPECT_NE(findExport(wide, "support"), nullptr);
    EXPECT_NE(findExport(wide, "value"), nullptr);
    EXPECT_EQ(findExport(wide, "noSuchExport"), nullptr);
    EXPECT_EQ(findExport(nullptr, "support"), nullptr);
}

// A module that does not load says why: no file, a file that is no module, a
// folder, or no path at all; the handle is null each time.
TEST(Modules, AFailedLoadTellsItsReason) {
    vccbs_test::TempDir dir;
    ASSERT_TRUE(vccbs_test::writeFile(dir.file("garbage.mod"), "no module, only text"));
    ASSERT_TRUE(vccbs_test::writeFile(dir.file("sub/keep.txt"), "x"));
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t code;
    };
    const std::vector<Case> cases = {
        {"missing file", baseConfigFixture() + ".missing", kErrorModNotFound},
        {"not a module", dir.file("garbage.mod"), kErrorBadExeFormat},
        {"empty path", std::string(), kErrorInvalidParameter},
#if !defined(_WIN32)
        // POSIX: what is not a regular file is refused before dlopen opens it.
        {"a folder", dir.file("sub"), kErrorAccessDenied},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleHandle module = reinterpret_cast<ModuleHandle>(&dir);
        const vccbs::KResult wideAnswer = loadModule(widen(c.path), module);
        EXPECT_EQ(wideAnswer.code(), c.code) << wideAnswer.context();
        EXPECT_EQ(module, nullptr);
        module = reinterpret_cast<ModuleHandle>(&dir);
        const vccbs::KResult narrowAnswer = loadModule(c.path, module);
        EXPECT_EQ(narrowAnswer.code(), c.code) << narrowAnswer.context();
        EXPECT_EQ(module, nullptr);
        EXPECT_NE(std::string(wideAnswer.context()), "");
    }
}
