// The install directory, the build's identity and the suite's architecture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "../e2e/run_program.h"
#include "platform/module.h"
#include "product/install.h"
#include "product_test_util.h"
#include "support/registry_helper.h"
#include "support/scenario.h"

using namespace vccbs;
using product_test::kSep;
using product_test::narrow;
using product_test::widen;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";
const char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quarnel Rerezu";

std::string executableName(const std::string& base) {
#if defined(_WIN32)
    return base + ".exe";
#else
    return base;
#endif
}

// A temporary folder for an installation and the suite's registry keys, removed
// before and after each test.
class Install : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine})
            for (const char* key : {kCommon, kUninstall}) {
                vccbs_test::deleteRegistryKey(hive, RegView::Native, key);
                vccbs_test::deleteRegistryKey(hive, RegView::Wow32, key);
            }
    }
    static void set(RegHive hive, const char* key, const char* name, const std::string& text) {
        ASSERT_TRUE(vccbs_test::setRegistryValue(hive, RegView::Native, key, name, RegValue::string(text)));
    }
    std::string folder(const std::string& name) {
        std::string path = m_dir.file(name);
        EXPECT_TRUE(vccbs_test::writeFile(path + kSep + "marker", ""));
        return path;
    }
    vccbs_test::TempDir m_dir{"vccbs-install"};
};

}  // namespace

TEST_F(Install, RegistryRulesInOrder) {
    const std::string a = folder("A"), b = folder("B"), missing = m_dir.file("missing");
    const std::string file = m_dir.file("plain-file");  // exists, though it is no folder
    ASSERT_TRUE(vccbs_test::writeFile(file, ""));
    const std::string none, empty = "<set but empty>";
    struct Case {
        const char* what;
        std::string userInstall, machineInstall, userLocation, expected;
    };
    const Case cases[] = {
        {"nothing set", none, none, none, none},
        {"install root, its raruvu6 missing", a, none, none, a + kSep + "raruvu6"},
        {"install root wins over location root", a, none, b, a + kSep + "raruvu6"},
        {"missing install root falls through", missing, none, b, b + kSep + "raruvu6"},
        {"missing everywhere", missing, none, missing, none},
        {"a file counts as existing", file, none, b, file + kSep + "raruvu6"},
        {"machine install root", none, a, none, a + kSep + "raruvu6"},
        {"empty user value uses the machine's", empty, a, none, a + kSep + "raruvu6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        if (!c.userInstall.empty())
            set(RegHive::CurrentUser, kCommon, "InstallRoot", c.userInstall == empty ? "" : c.userInstall);
        if (!c.machineInstall.empty()) set(RegHive::LocalMachine, kCommon, "InstallRoot", c.machineInstall);
        if (!c.userLocation.empty()) set(RegHive::CurrentUser, kUninstall, "LocationRoot", c.userLocation);
        EXPECT_EQ(narrow(installDirectory(false)), c.expected);
        EXPECT_EQ(narrow(installDirectory(true)), c.expected);
    }
}

TEST_F(Install, CoreModuleBesideTheHostWins) {
    const std::string host = vccbs_test::executableFolder();
    EXPECT_EQ(narrow(hostExeDirectory()), host);
    set(RegHive::CurrentUser, kCommon, "InstallRoot", folder("A"));
    const std::string vso = host + kSep + product_test::moduleFile("vso");
    ASSERT_TRUE(vccbs_test::writeFile(vso, "not really a module"));
    const std::string found = narrow(installDirectory(false));
    std::remove(vso.c_str());
    EXPECT_EQ(found, host);
}

TEST_F(Install, SetupConfigGivesVersionAndBuild) {
    const std::string root = folder("R");
    set(RegHive::CurrentUser, kCommon, "InstallRoot", root);
    const std::string cfg = root + kSep + "raruvu6" + kSep + "cfgs" + kSep + "setup.cfg";
    // Without setup.cfg.
    EXPECT_EQ(narrow(readSetupVersion()), "0.0.0.0");
    EXPECT_EQ(narrow(setupBuildId()), "");

    // Lines end at CRLF, LF or a lone CR alike, as the Windows calls read them.
    for (const std::string end : {"\r\n", "\n", "\r"}) {
        ASSERT_TRUE(vccbs_test::writeFile(
            cfg, "[Version]" + end + "MajorVersion=12" + end + "FirstVersion=1" + end + "SecondVersion=0" +
                     end + "Version=17219" + end + "[Info]" + end + "BuildId=  b-2026.4 " + end));
        EXPECT_EQ(narrow(readSetupVersion()), "12.1.0.17219") << testing::PrintToString(end);
        EXPECT_EQ(narrow(setupBuildId()), "b-2026.4") << testing::PrintToString(end);
    }

    ASSERT_TRUE(vccbs_test::writeFile(cfg + "", "[Version]\r\nMajorVersion=3\r\n"));
    EXPECT_EQ(narrow(readSetupVersion()), "3.0.0.0");
    EXPECT_EQ(narrow(setupBuildId()), "");
}

TEST_F(Install, NothingIsReadWithoutAnInstallDirectory) {
    ASSERT_EQ(narrow(installDirectory(true)), "");
#if defined(_WIN32)
    // A path formed from an empty folder would be "\cfgs\setup.cfg" on the current drive.
    vccbs_test::TempDir work("vccbs-cwd");
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    const platform::wstring workPath = widen(work.path());
    ASSERT_TRUE(SetCurrentDirectoryW(workPath.c_str()));
    const bool written =
        vccbs_test::writeFile("\\cfgs\\setup.cfg", "[Version]\r\nMajorVersion=9\r\n[Info]\r\nBuildId=x\r\n");
    const std::string version = narrow(readSetupVersion()), build = narrow(setupBuildId());
    if (written) {
        DeleteFileW(L"\\cfgs\\setup.cfg");
        RemoveDirectoryW(L"\\cfgs");
    }
    SetCurrentDirectoryW(saved);
    if (!written) GTEST_SKIP() << "cannot write \\cfgs\\setup.cfg on the temporary folder's drive";
    EXPECT_EQ(version, "0.0.0.0");
    EXPECT_EQ(build, "");
#else
    EXPECT_EQ(narrow(readSetupVersion()), "0.0.0.0");
    EXPECT_EQ(narrow(setupBuildId()), "");
#endif
}

VCCBS_SCENARIO(productVersionOnce) {
    const std::string root = vccbs_test::scenarioFolder() + kSep + "suite";
    const std::string cfg = root + kSep + "raruvu6" + kSep + "cfgs" + kSep + "setup.cfg";
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, kCommon);
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(cfg,
                                               "[Version]\r\nMajorVersion=1\r\nFirstVersion=2\r\n"
                                               "SecondVersion=3\r\nVersion=4\r\n"));
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kCommon,
                                                      "InstallRoot", RegValue::string(root)));
    VCCBS_SCENARIO_CHECK(narrow(productVersion()) == "1.2.3.4");
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(cfg, "[Version]\r\nMajorVersion=5\r\n"));
    VCCBS_SCENARIO_CHECK(narrow(readSetupVersion()) == "5.0.0.0");
    VCCBS_SCENARIO_CHECK(narrow(productVersion()) == "1.2.3.4");
    return 0;
}

TEST_F(Install, ProductVersionIsTakenOncePerProcess) {
    auto result = vccbs_test::runScenario("productVersionOnce");
    EXPECT_TRUE(result.ok()) << result.describe();
}

TEST_F(Install, ArchitectureComesFromTheUserHiveOnly) {
    set(RegHive::LocalMachine, "SOFTWARE\\Quarnel\\Rerezu\\6.0\\Common", "Architecture", "machine");
    EXPECT_EQ(narrow(installArchitecture()), "");
    set(RegHive::CurrentUser, "SOFTWARE\\Quarnel\\Rerezu\\6.0\\Common", "Architecture", "x64");
    EXPECT_EQ(narrow(installArchitecture()), "x64");
}

TEST_F(Install, FileVersion) {
    const std::string exe = narrow(platform::hostExecutablePathW());
#if defined(_WIN32)
    EXPECT_EQ(narrow(fileVersionString(widen(exe))), "12.1.0.1");
    EXPECT_EQ(narrow(fileVersionString(widen(product_test::basecfgFixture()))), "");  // no version resource
#else
    EXPECT_EQ(narrow(fileVersionString(widen(exe))), "");  // no version resources on POSIX
#endif
    EXPECT_EQ(narrow(fileVersionString(widen(m_dir.file("missing")))), "");
}

// Run from a copy of this executable: prints what the launcher rule finds.
VCCBS_SCENARIO(printInstallDirectory) {
    const std::string found = narrow(installDirectory(false));
    return vccbs_test::writeFile(vccbs_test::scenarioArgs().at(0), found) ? 0 : 1;
}

TEST_F(Install, LauncherRunsFromItsVersionFolder) {
    const std::string self = narrow(hostExeDirectory()) + kSep + executableName("product_registry_test");
    const std::string root = m_dir.file("L");
    const std::string versioned = root + kSep + "12.1.0.1" + kSep + "raruvu6";
    ASSERT_TRUE(vccbs_test::writeFile(versioned + kSep + "marker", ""));
    ASSERT_TRUE(vccbs_test::writeFile(root + kSep + "raruvu6" + kSep + "marker", ""));
    struct Case {
        std::string name, expected;
    };
#if defined(_WIN32)
    const Case cases[] = {{"vsolaunch.exe", versioned}, {"VsoLaunch.exe", ""}, {"other.exe", ""}};
#else
    // No version resources: the rule never finds a folder.
    const Case cases[] = {{"vsolaunch", ""}, {"other", ""}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = root + kSep + c.name;
        ASSERT_TRUE(product_test::copyFile(self, copy));
#if !defined(_WIN32)
        ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
#endif
        const std::string out = m_dir.file("out.txt");
        std::remove(out.c_str());
        ASSERT_EQ(e2e_test::runProgram(copy, {"--vccbs-scenario=printInstallDirectory", out}, {}).exitCode, 0);
        EXPECT_EQ(vccbs_test::readFile(out), c.expected);
        std::remove(copy.c_str());
    }
}

// The program's path is whole or nothing: a path cut to its buffer would name
// another file, and the text before its last separator another folder. Windows
// answers a buffer too small with no path; POSIX reads /proc/self/exe whole
// whatever the buffer.
TEST(HostExecutablePath, APathThatDoesNotFitItsBufferIsNoPath) {
    const platform::wstring whole = platform::hostExecutablePathW(4096);
    ASSERT_GT(whole.size(), 8u);
    const std::string wholeA = platform::hostExecutablePathA(4096);
    const unsigned exact = static_cast<unsigned>(whole.size()) + 1;  // the path and its terminator
#if defined(_WIN32)
    EXPECT_TRUE(platform::hostExecutablePathW(8).empty());
    EXPECT_TRUE(platform::hostExecutablePathA(8).empty());
    EXPECT_TRUE(platform::hostExecutablePathW(exact - 1).empty());
    EXPECT_EQ(platform::hostExecutablePathW(exact), whole);
    EXPECT_EQ(platform::hostExecutablePathA(static_cast<unsigned>(wholeA.size()) + 1), wholeA);
#else
    EXPECT_EQ(platform::hostExecutablePathW(8), whole);
    EXPECT_EQ(platform::hostExecutablePathA(8), wholeA);
    EXPECT_EQ(platform::hostExecutablePathW(exact - 1), whole);
#endif
}
