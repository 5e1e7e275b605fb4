// The user's application-data folder: the registry table of special folders, the
// shell route, the packaged-app route and the packaged-app module. What is kept
// once per process runs in child processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/package.h"
#include "product/package_shim.h"
#include "product/registry_access.h"
#include "product/shell_folders.h"
#include "product/test_switches.h"
#include "product/user_folders.h"
#include "product_test_util.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace vccbs;
using product_test::kSep;
using product_test::narrow;
using product_test::kUserShellFolders;
using product_test::SavedRegistryValue;
using product_test::widen;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

const char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const char kUwp[] = "Software\\Quarnel\\Rerezu\\6.0\\Common\\uwp";

bool setValue(RegHive hive, const char* key, const char* name, const RegValue& value) {
    return vccbs_test::setRegistryValue(hive, RegView::Native, key, name, value);
}

// The pkgshim module of this process is loaded (test code may ask the system).
bool packageModuleLoaded(const std::string& path) {
#if defined(_WIN32)
    return GetModuleHandleW(reinterpret_cast<const wchar_t*>(widen(path).c_str())) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
#endif
}

// Runs a folder query into a buffer prefilled with "keep".
struct Query {
    KResult answer;
    std::string text;
};
Query query(int csidl, std::uint32_t capacity, int attempts) {
    platform::wchar out[600] = {'k', 'e', 'e', 'p', 0};
    const KResult answer = folderFromRegistry(csidl, out, capacity, attempts);
    return {answer, narrow(out)};
}

std::string units(std::size_t n, char c) { return std::string(n, c); }

}  // namespace

// The registry table: every type is read as text, variables are expanded, a
// value that does not fit the buffer with its terminator is no folder, and
// failures leave out alone.
TEST(ShellFolders, ReadsTheValueOfTheRowWhateverItsType) {
    SavedRegistryValue saved(RegHive::CurrentUser, kUserShellFolders, "AppData");
    vccbs_test::setEnv("VCCBS_FOLDER_TEST", "C:\\Users\\ann");
    struct Case {
        const char* what;
        RegValue value;
        std::uint32_t capacity;
        std::uint32_t code;
        std::string expected;
    };
    constexpr std::uint32_t kOk = platform::kErrorSuccess;
    const Case cases[] = {
        {"expandable text", RegValue::expandString("%VCCBS_FOLDER_TEST%\\Roaming"), 260, kOk,
         "C:\\Users\\ann\\Roaming"},
        {"plain text is expanded too", RegValue::string("%VCCBS_FOLDER_TEST%\\R2"), 260, kOk,
         "C:\\Users\\ann\\R2"},
        {"binary value read as text", RegValue::binary(vccbs_test::utf16leBytes("D:\\bin")), 260, kOk,
         "D:\\bin"},
        {"260 units without terminator do not fit: no folder, never a cut one",
         RegValue::raw(platform::kRegSz, vccbs_test::utf16leBytes(units(260, 'a'))), 300,
         platform::kErrorMoreData, "keep"},
        {"259 units and terminator", RegValue::string(units(259, 'b')), 300, kOk, units(259, 'b')},
        {"a value beyond 520 bytes is not read", RegValue::string(units(300, 'c')), 600,
         platform::kErrorMoreData, "keep"},
        {"empty value", RegValue::string(""), 260, KResult::kNotFound, "keep"},
        {"expansion that does not fit leaves out empty", RegValue::string("%VCCBS_FOLDER_TEST%\\x"), 8, kOk,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(setValue(RegHive::CurrentUser, kUserShellFolders, "AppData", c.value));
        const Query q = query(26, c.capacity, 1);
        EXPECT_EQ(q.answer.code(), c.code) << q.answer.context();
        EXPECT_EQ(q.text, c.expected);
    }
}

TEST(ShellFolders, MissingValueIsTriedEveryHundredMilliseconds) {
    SavedRegistryValue saved(RegHive::CurrentUser, kUserShellFolders, "Personal");
    vccbs_test::deleteRegistryValue(RegHive::CurrentUser, RegView::Native, kUserShellFolders, "Personal");
    Query q{};
    const long long ms = product_test::millisecondsOf([&] { q = query(5, 260, 3); });
    EXPECT_EQ(q.answer.code(), platform::kErrorFileNotFound);
    EXPECT_EQ(q.answer.context(), std::string("registry: query value"));
    EXPECT_EQ(q.text, "keep");
    EXPECT_GE(ms, 290);  // three attempts, each followed by a 100 ms wait
    EXPECT_LT(ms, 3000);
}

TEST(ShellFolders, FixedTextAndRowsOutsideTheTable) {
    vccbs_test::setEnv("USERPROFILE", "C:\\Users\\bob");
    EXPECT_TRUE(query(40, 260, 1).answer);
    EXPECT_EQ(query(40, 260, 1).text, "C:\\Users\\bob");
    const Query none = query(7, 260, 10);  // CSIDL_STARTUP has no row: no waiting either
    EXPECT_EQ(none.answer.code(), KResult::kNotFound);
    EXPECT_EQ(none.answer.context(), std::string("shell folder: no registry place for the folder"));
    EXPECT_EQ(none.text, "keep");
    for (int csidl : {26, 5, 16, 40, 28, 2, 46, 35, 43, 38}) {
        ShellFolderRow row{};
        EXPECT_TRUE(shellFolderRow(csidl, row)) << csidl;
    }
}

TEST(ShellFolders, MachineRowsReadTheMachineHive) {
    SavedRegistryValue saved(RegHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                             "CommonFilesDir");
    ASSERT_TRUE(setValue(RegHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                         "CommonFilesDir", RegValue::string("E:\\Common Files")));
    EXPECT_EQ(query(43, 260, 1).text, "E:\\Common Files");
}

// On a system older than Windows 6.0 (a switch of the test build here) the row of
// CSIDL 35 moves to the machine's "User Shell Folders" for good.
VCCBS_SCENARIO(commonAppDataRow) {
    const bool older = vccbs_test::scenarioArgs().at(0) == "older";
    if (older) mutableTestSwitches()->olderSystem = true;
    VCCBS_SCENARIO_CHECK(
        setValue(RegHive::LocalMachine, kProfileList, "ProgramData", RegValue::string("P:\\new")));
    VCCBS_SCENARIO_CHECK(
        setValue(RegHive::LocalMachine, kUserShellFolders, "Common AppData", RegValue::string("P:\\old")));
    ShellFolderRow before{};
    VCCBS_SCENARIO_CHECK(shellFolderRow(35, before) && narrow(before.valueName) == "ProgramData");
    VCCBS_SCENARIO_CHECK(query(35, 260, 1).text == (older ? "P:\\old" : "P:\\new"));
    ShellFolderRow after{};
    VCCBS_SCENARIO_CHECK(shellFolderRow(35, after));
    VCCBS_SCENARIO_CHECK(narrow(after.valueName) == (older ? "Common AppData" : "ProgramData"));
    VCCBS_SCENARIO_CHECK(narrow(after.subkey) == (older ? kUserShellFolders : kProfileList));
    return 0;
}

TEST(ShellFolders, OldSystemsReadCommonAppDataElsewhere) {
    ASSERT_NE(mutableTestSwitches(), nullptr) << "a build with tests has the switches";
    SavedRegistryValue a(RegHive::LocalMachine, kProfileList, "ProgramData");
    SavedRegistryValue b(RegHive::LocalMachine, kUserShellFolders, "Common AppData");
    for (const char* kind : {"current", "older"}) {
        vccbs_test::ScenarioOptions options;
        options.args = {kind};
        auto result = vccbs_test::runScenario("commonAppDataRow", options);
        EXPECT_TRUE(result.ok()) << kind << ": " << result.describe();
    }
}

// The registry route (base module absent: every capability is on): the folder is
// expanded, kept once found, and searched again while it is empty.
VCCBS_SCENARIO(appDataFromRegistry) {
    vccbs_test::setEnv("VCCBS_FOLDER_TEST", "H:\\home");
    VCCBS_SCENARIO_CHECK(
        vccbs_test::deleteRegistryValue(RegHive::CurrentUser, RegView::Native, kUserShellFolders, "AppData"));
    platform::wstring first;
    const long long ms = product_test::millisecondsOf([&] { first = userAppDataFolder(); });
    VCCBS_SCENARIO_CHECK(first.empty());
    VCCBS_SCENARIO_CHECK(ms >= 950);  // ten attempts
    VCCBS_SCENARIO_CHECK(setValue(RegHive::CurrentUser, kUserShellFolders, "AppData",
                                  RegValue::expandString("%VCCBS_FOLDER_TEST%\\Roaming")));
    VCCBS_SCENARIO_CHECK(narrow(userAppDataFolder()) == "H:\\home\\Roaming");
    VCCBS_SCENARIO_CHECK(
        setValue(RegHive::CurrentUser, kUserShellFolders, "AppData", RegValue::string("H:\\elsewhere")));
    VCCBS_SCENARIO_CHECK(narrow(userAppDataFolder()) == "H:\\home\\Roaming");  // kept
    VCCBS_SCENARIO_CHECK(narrow(specialFolderPath(26)) == "H:\\elsewhere");    // not kept
    VCCBS_SCENARIO_CHECK(specialFolderPath(7).empty());                        // no row
    VCCBS_SCENARIO_CHECK(!isPackagedProcess());
    return 0;
}

TEST(UserFolders, RegistryRouteWhenTheBaseModuleIsAbsent) {
    SavedRegistryValue saved(RegHive::CurrentUser, kUserShellFolders, "AppData");
    auto result = vccbs_test::runScenario("appDataFromRegistry");
    EXPECT_TRUE(result.ok()) << result.describe();
}

// The shell route, chosen by the base configuration module.
VCCBS_SCENARIO(appDataFromShell) {
    const std::string install = product_test::layOutInstall(vccbs_test::scenarioFolder() + kSep + "suite");
    VCCBS_SCENARIO_CHECK(product_test::addBaseModule(install, "support GetWinSpecialFoldersFromReg off\n"));
#if defined(_WIN32)
    // Wine's shell reads the same "User Shell Folders" value (and fails on a folder
    // that does not exist), so the routes differ in what they know: the shell
    // knows CSIDL_WINDOWS (36), the registry table does not.
    const std::string expected = vccbs_test::getEnv("APPDATA");
    VCCBS_SCENARIO_CHECK(!expected.empty());
    VCCBS_SCENARIO_CHECK(!specialFolderPath(36).empty());
#else
    VCCBS_SCENARIO_CHECK(
        setValue(RegHive::CurrentUser, kUserShellFolders, "AppData", RegValue::string("R:\\from-registry")));
    const std::string expected = vccbs_test::scenarioFolder() + "/config";  // XDG_CONFIG_HOME of the child
#endif
    const std::string found = narrow(userAppDataFolder());
    if (found != expected)
        std::fprintf(stderr, "found \"%s\", expected \"%s\"\n", found.c_str(), expected.c_str());
    VCCBS_SCENARIO_CHECK(found == expected);
    return 0;
}

TEST(UserFolders, ShellRouteWhenTheBaseModuleSaysSo) {
    ASSERT_TRUE(vccbs_test::fileExists(product_test::basecfgFixture())) << product_test::basecfgFixture();
    SavedRegistryValue saved(RegHive::CurrentUser, kUserShellFolders, "AppData");
    vccbs_test::ScopedRegistryKey install(RegHive::CurrentUser, product_test::kCommon);
    auto result = vccbs_test::runScenario("appDataFromShell");
    EXPECT_TRUE(result.ok()) << result.describe();
}

// A packaged process (a switch of the test build: Linux and Wine have no package
// identity). args: where "Appdata" is set (user, machine or none), the pkgshim
// text ("-" for no module, "" for a module without text), the expected folder.
VCCBS_SCENARIO(packagedFolder) {
    const std::vector<std::string>& args = vccbs_test::scenarioArgs();
    mutableTestSwitches()->packagedProcess = true;
    for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine})  // under Wine the registry is shared
        VCCBS_SCENARIO_CHECK(vccbs_test::deleteRegistryKey(hive, RegView::Native, kUwp));
    const std::string install = product_test::layOutInstall(vccbs_test::scenarioFolder() + kSep + "suite");
    const std::string shim = install + kSep + product_test::moduleFile("pkgshim");
    if (args.at(1) != "-")
        VCCBS_SCENARIO_CHECK(
            product_test::addPackageModule(install, args[1].empty() ? nullptr : args[1].c_str()));
    if (args.at(0) == "user")
        VCCBS_SCENARIO_CHECK(setValue(RegHive::CurrentUser, kUwp, "Appdata", RegValue::string("U:\\pkg")));
    if (args.at(0) == "machine")
        VCCBS_SCENARIO_CHECK(setValue(RegHive::LocalMachine, kUwp, "Appdata", RegValue::string("M:\\pkg")));
    if (args.at(0) == "empty-user") {
        VCCBS_SCENARIO_CHECK(setValue(RegHive::CurrentUser, kUwp, "Appdata", RegValue::string("")));
        VCCBS_SCENARIO_CHECK(setValue(RegHive::LocalMachine, kUwp, "Appdata", RegValue::string("M:\\pkg")));
    }
    VCCBS_SCENARIO_CHECK(isPackagedProcess());
    VCCBS_SCENARIO_CHECK(narrow(userAppDataFolder()) == args.at(2));
    const bool askedShim = vccbs_test::fileExists(install + kSep + "pkgshim.calls");
    VCCBS_SCENARIO_CHECK(askedShim == (args[0] == "none" && args[1] != "-"));
    VCCBS_SCENARIO_CHECK(packageModuleLoaded(shim) == askedShim);
    if (args[0] == "none" && args[1].empty()) {
        // Nothing found: searched again at the next call, the module kept loaded.
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(install + kSep + "pkgshim.txt", "S:\\late\n"));
        VCCBS_SCENARIO_CHECK(narrow(userAppDataFolder()) == "S:\\late");
        VCCBS_SCENARIO_CHECK(vccbs_test::readFile(install + kSep + "pkgshim.calls") == "0\n0\n");
        VCCBS_SCENARIO_CHECK(narrow(packagedAppDataPath()) == "S:\\late");
        VCCBS_SCENARIO_CHECK(vccbs_test::readFile(install + kSep + "pkgshim.calls") == "0\n0\n");  // kept
    }
    return 0;
}

TEST(UserFolders, PackagedProcessAsksTheSettingsThenTheModule) {
    ASSERT_TRUE(vccbs_test::fileExists(product_test::pkgshimFixture())) << product_test::pkgshimFixture();
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, product_test::kCommon);
    vccbs_test::ScopedRegistryKey machine(RegHive::LocalMachine, product_test::kCommon);
    struct Case {
        const char* appdata;
        const char* shimText;
        const char* expected;
    };
    const Case cases[] = {
        {"user", "S:\\shim", "U:\\pkg"},        // the setting wins; the module is not loaded
        {"machine", "S:\\shim", "M:\\pkg"},     // machine hive when the user has none
        {"empty-user", "S:\\shim", "M:\\pkg"},  // an empty user value falls back too
        {"none", "S:\\shim", "S:\\shim"},       // then the module's answer
        {"none", "", ""},                       // a module without an answer; tried again later
        {"none", "-", ""},                      // no module
    };
    for (const Case& c : cases) {
        vccbs_test::ScenarioOptions options;
        options.args = {c.appdata, c.shimText, c.expected};
        auto result = vccbs_test::runScenario("packagedFolder", options);
        EXPECT_TRUE(result.ok()) << c.appdata << "/" << c.shimText << ": " << result.describe();
    }
}

#if !defined(_WIN32)
// Linux only: only the registry emulation can give the desktop user a hive of its
// own (under Wine the prefix user is the desktop user). The module comes from the
// process's own installation, not the one the desktop user's hive names.
VCCBS_SCENARIO(packageModuleFromOwnInstallation) {
    mutableTestSwitches()->packagedProcess = true;
    const std::string own = product_test::layOutInstall(vccbs_test::scenarioFolder() + kSep + "own");
    VCCBS_SCENARIO_CHECK(product_test::addPackageModule(own, "O:\\own\n"));
    const std::string desktopRoot = vccbs_test::scenarioFolder() + kSep + "desktop";
    const std::string desktop = desktopRoot + kSep + "raruvu6";
    VCCBS_SCENARIO_CHECK(product_test::addPackageModule(desktop, "D:\\desktop\n"));
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::InteractiveUser, RegView::Native,
                                                      product_test::kCommon, "InstallRoot",
                                                      RegValue::string(desktopRoot)));
    VCCBS_SCENARIO_CHECK(narrow(userAppDataFolder()) == "O:\\own");
    return 0;
}

TEST(UserFolders, PackageModuleComesFromTheProcessOwnInstallation) {
    vccbs_test::ScenarioOptions options;
    options.env["VCCBS_REGISTRY_INTERACTIVE"] = "{dir}/desktop-registry";
    options.files = {{"desktop-registry/empty.reg", "Windows Registry Editor Version 5.00\r\n"}};
    auto result = vccbs_test::runScenario("packageModuleFromOwnInstallation", options);
    EXPECT_TRUE(result.ok()) << result.describe();
}
#endif

// Each miss says why: no module file yet, no installation, no such export.
TEST(PackageShim, FailedLoadStoresNothingAndExportsAreLookedUpOnce) {
    vccbs_test::TempDir dir("vccbs-shim");
    const std::string path = dir.file(product_test::moduleFile("pkgshim"));
    PackageShim shim(widen(path));
    platform::ProcAddress proc = nullptr;
    EXPECT_EQ(shim.getProc("appDataPath", proc).code(), platform::kErrorModNotFound);  // not there yet
    EXPECT_EQ(proc, nullptr);
    EXPECT_FALSE(shim.knows("appDataPath"));
    ASSERT_TRUE(vccbs_test::writeFile(path, vccbs_test::readFile(product_test::pkgshimFixture())));
    ASSERT_TRUE(vccbs_test::writeFile(dir.file("pkgshim.txt"), "Z:\\answer\n"));
    ASSERT_TRUE(shim.getProc("appDataPath", proc));  // the next call tried the load again
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(narrow(reinterpret_cast<AppDataPathProc>(proc)(0)), "Z:\\answer");
    platform::ProcAddress again = nullptr;
    EXPECT_TRUE(shim.getProc("appDataPath", again));
    EXPECT_EQ(again, proc);
    for (int ask = 0; ask < 2; ++ask) {  // the miss is kept, and says the same
        const KResult missing = shim.getProc("noSuchExport", again);
        EXPECT_EQ(missing.code(), platform::kErrorProcNotFound);
        EXPECT_EQ(missing.context(), std::string("package shim: no such export"));
        EXPECT_EQ(again, nullptr);
        EXPECT_TRUE(shim.knows("noSuchExport"));
    }

    PackageShim none{platform::wstring()};  // no installation
    EXPECT_EQ(none.getProc("appDataPath", proc).code(), platform::kErrorPathNotFound);
    EXPECT_EQ(proc, nullptr);
    EXPECT_FALSE(none.knows("appDataPath"));
}

TEST(PackageShim, ProcessWithoutPackageIdentity) {
    EXPECT_FALSE(isPackagedProcess());
#if defined(_WIN32)
    // Wine has the call (in kernel32) and answers APPMODEL_ERROR_NO_PACKAGE.
    EXPECT_EQ(platform::packageFamilyNameStatus(), 15700);
#else
    EXPECT_EQ(platform::packageFamilyNameStatus(), platform::kNoPackageCall);
#endif
}
