// The trusted-place and path rules that decide whether a plugin-configuration
// module may be loaded, and the messages of the check.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/module.h"
#include "platform/open_file.h"
#include "plugin/plugin_check.h"
#include "support/debug_capture.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using vccbs::platform::wstring;
using vccbs_test::narrow;
using vccbs_test::widen;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";
const char kPluginMgr[] = "Software\\quarnel\\Rerezu\\6.0\\common\\PluginMgr";

}  // namespace

TEST(PluginPaths, NormalizeDropsQuotesAndResolvesDotSegments) {
    struct Case {
        const char* in;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"\"\"", ""},
        {"\"", "\""},
#if defined(_WIN32)
        // Windows: '\' and lower case, then canonical.
        {"\"C:/Suite/Office6/Plugin.DLL\"", "c:\\suite\\office6\\plugin.dll"},
        {"C:/Suite/Sub/../Plugin.dll", "c:\\suite\\plugin.dll"},
        {"C:\\Suite\\.\\a\\.\\b.dll", "c:\\suite\\a\\b.dll"},
        {"C:\\Suite\\NoDots", "c:\\suite\\nodots"},
#else
        // POSIX keeps letter case and '/'.
        {"\"/Suite/Office6/Plugin.so\"", "/Suite/Office6/Plugin.so"},
        {"/Suite/Sub/../Plugin.so", "/Suite/Plugin.so"},
        {"/Suite/./a/./b.so", "/Suite/a/b.so"},
        {"/../../etc/x.so", "/etc/x.so"},
        {"/Suite/NoDots", "/Suite/NoDots"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(narrow(vccbs::normalizePath(widen(c.in))), c.expected) << c.in;
}

TEST(PluginPaths, UnderMeansWholeComponentsOfExistingPaths) {
    vccbs_test::TempDir temp;
    const std::string inst = temp.file("inst");
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("inst/sub/m.bin"), "m"));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("inst2/m.bin"), "m"));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("other/m.bin"), "m"));
    const wstring dir = vccbs::normalizePath(widen(inst));
    auto under = [&](const std::string& path) {
        return vccbs::isPathUnder(dir, vccbs::normalizePath(widen(path)));
    };
    EXPECT_TRUE(under(temp.file("inst/sub/m.bin")));
    EXPECT_TRUE(under(temp.file("inst/sub/../sub/m.bin")));
    EXPECT_FALSE(under(temp.file("inst2/m.bin"))) << "a sibling whose name extends the folder's";
    EXPECT_FALSE(under(temp.file("inst/../other/m.bin"))) << "'..' climbs out";
    EXPECT_FALSE(under(temp.file("inst/sub/missing.bin"))) << "a file that does not exist";
    EXPECT_FALSE(vccbs::isPathUnder(widen(temp.file("missing-dir")), widen(temp.file("inst/sub/m.bin"))));
#if defined(_WIN32)
    EXPECT_TRUE(vccbs::isPathUnder(widen(inst), widen("\\\\?\\" + temp.file("INST/SUB/M.BIN"))))
        << "case and the verbatim prefix do not matter on Windows";
#else
    EXPECT_FALSE(under(temp.file("INST/sub/m.bin"))) << "case matters on Linux";
    // A link inside the trusted folder is judged by its target.
    ASSERT_EQ(symlink(temp.file("other/m.bin").c_str(), temp.file("inst/link.bin").c_str()), 0);
    EXPECT_FALSE(under(temp.file("inst/link.bin")));
    ASSERT_EQ(symlink(temp.file("inst/sub").c_str(), temp.file("other/into").c_str()), 0);
    EXPECT_TRUE(under(temp.file("other/into/m.bin")));
#endif
}

// checkPathValidity in a process whose installation is <dir>/suite/raruvu6
// (the install directory is fixed once per process); prints what it logged.
VCCBS_SCENARIO(checkPath) {
    const std::string dir = vccbs_test::scenarioFolder();
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey log(RegHive::CurrentUser, kPluginMgr);
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kCommon,
                                                      "InstallRoot",
                                                      RegValue::string(vccbs_test::joinPath(dir, "suite"))));
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kPluginMgr,
                                                      "logEnable", RegValue::string("true")));
    const std::string& path = vccbs_test::scenarioArgs().at(0);
    const std::string full = path.empty() ? path : vccbs_test::joinPath(dir, path);
    vccbs::KResult answer;
    std::string text;
    {
        vccbs_test::DebugOutputCapture capture;
        answer = vccbs::checkPathValidity(widen(full));
        text = capture.text();
    }
    std::printf("%s %u %s|%s", answer ? "accepted" : "refused", static_cast<unsigned>(answer.code()),
                answer.context(), text.c_str());
    return 0;
}

// Each failed test logs its message and answers its reason: no path, nothing
// to open (a missing file, a folder), outside the trusted places, no digest
// list beside the module.
TEST(PluginCheck, EachFailedTestLogsItsMessage) {
    const std::string prefix = "|KPluginConfigProxy::checkPathValidity, ";
    struct Case {
        const char* path;
        std::string expected;  // {path} stands for the whole path
    } cases[] = {
        {"", "refused 87 plugin check: no path" + prefix + "dllPath is empty.\n"},
        {"suite/raruvu6/missing.dll",
         "refused 2 open file: open" + prefix + "dllPath:{path} is not exists.\n"},
        {"suite/raruvu6", "refused 5 open file: open" + prefix + "dllPath:{path} is not exists.\n"},
        {"outside/cfg.dll", "refused 5 plugin check: outside the installation and the pool" + prefix +
                                "dllPath:{path} is not safe.\n"},
        {"suite/raruvu62/cfg.dll", "refused 5 plugin check: outside the installation and the pool" + prefix +
                                       "dllPath:{path} is not safe.\n"},
        {"suite/raruvu6/cfg.dll", "refused 2 open file: open" + prefix + "dllFile:{path} is not valid.\n"},
    };
    for (const Case& c : cases) {
        vccbs_test::TempDir temp;
        ASSERT_TRUE(vccbs_test::writeFile(temp.file("suite/raruvu6/cfg.dll"), "module"));
        ASSERT_TRUE(vccbs_test::writeFile(temp.file("suite/raruvu62/cfg.dll"), "module"));
        ASSERT_TRUE(vccbs_test::writeFile(temp.file("outside/cfg.dll"), "module"));
        vccbs_test::ScenarioOptions options;
        options.folder = temp.path();
        options.args = {c.path};
        const auto result = vccbs_test::runScenario("checkPath", options);
        ASSERT_TRUE(result.ok()) << result.describe();
        std::string expected = c.expected;
        const std::size_t at = expected.find("{path}");
        if (at != std::string::npos) expected.replace(at, 6, vccbs_test::joinPath(temp.path(), c.path));
        EXPECT_EQ(result.out, expected) << c.path;
    }
}

#if !defined(_WIN32)
// POSIX: a FIFO in the module's place is refused at once, not waited on.
TEST(PluginCheck, AFifoIsRefusedWithoutBlocking) {
    vccbs_test::TempDir temp;
    ASSERT_TRUE(vccbs_test::makeDirectory(temp.file("suite/raruvu6")));
    ASSERT_EQ(mkfifo(temp.file("suite/raruvu6/cfg.dll").c_str(), 0600), 0);
    vccbs_test::ScenarioOptions options;
    options.folder = temp.path();
    options.args = {"suite/raruvu6/cfg.dll"};
    options.timeoutSeconds = 20;
    const auto result = vccbs_test::runScenario("checkPath", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_NE(result.out.find("is not exists"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.rfind("refused 5 open file: open|", 0), 0u) << result.out;
}
#endif

// The module that passed the checks is the one loaded: the open file itself,
// even when its path names another file by then (POSIX), and a path that cannot
// be replaced while the file is open (Windows).
TEST(PluginLoad, TheCheckedFileIsTheOneLoaded) {
    const std::string module = std::string("vpluginconfigcenter64") + vccbs::platform::moduleSuffix();
    const std::string checkedBytes =
        vccbs_test::readFile(vccbs_test::joinPath(VCCBS_PLUGINCONFIG_FIXTURE_DIR, "nopath/" + module));
    const std::string otherBytes =
        vccbs_test::readFile(vccbs_test::joinPath(VCCBS_PLUGINCONFIG_FIXTURE_DIR, "full/" + module));
    ASSERT_FALSE(checkedBytes.empty());
    vccbs_test::TempDir temp;
    const std::string path = temp.file("load/" + module);
    ASSERT_TRUE(vccbs_test::writeFile(path, checkedBytes));
    vccbs::platform::OpenedFile file;
    ASSERT_TRUE(file.openModule(widen(path)));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("load/other.tmp"), otherBytes));
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(temp.file("load/other.tmp")),
                            std::filesystem::u8path(path), error);
#if defined(_WIN32)
    EXPECT_TRUE(error) << "the open file could be replaced";
    std::FILE* writer = std::fopen(path.c_str(), "r+b");
    EXPECT_EQ(writer, nullptr) << "the open file could be written";
    if (writer) std::fclose(writer);
#else
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(vccbs_test::readFile(path), otherBytes) << "the path names the other file now";
#endif
    vccbs::platform::ModuleHandle loaded = nullptr;
    ASSERT_TRUE(vccbs::platform::loadOpenedModule(file, loaded));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(vccbs::platform::findExport(loaded, "getPluginPath"), nullptr) << "not the checked module";
    EXPECT_NE(vccbs::platform::findExport(loaded, "dcUninit"), nullptr);
    EXPECT_FALSE(file.isOpen());
}

#if !defined(_WIN32)
// POSIX: a module opened to be checked is a sealed copy: writes to the file
// after the open do not reach it, and the copy itself refuses every change.
TEST(PluginLoad, AnOpenedModuleIsASealedCopyOfTheFile) {
    vccbs_test::TempDir temp;
    const std::string path = temp.file("inst/cfg.so");
    ASSERT_TRUE(vccbs_test::writeFile(path, "checked bytes"));
    vccbs::platform::OpenedFile file;
    ASSERT_TRUE(file.openModule(widen(path)));
    EXPECT_EQ(narrow(file.resolvedPath()), std::filesystem::canonical(path).string());
    const std::string copy = narrow(file.contentPath());
    EXPECT_EQ(copy.rfind("/proc/self/fd/", 0), 0u) << copy;
    // The file is written in place, same inode, then grown.
    std::FILE* original = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(original, nullptr);
    ASSERT_EQ(std::fwrite("CHANGED bytes and more", 1, 22, original), 22u);
    std::fclose(original);
    EXPECT_EQ(vccbs_test::readFile(copy), "checked bytes");
    // The copy refuses writes, growth and shrinking.
    const int fd = ::open(copy.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "X", 1, 0), -1);
    EXPECT_EQ(::ftruncate(fd, 0), -1);
    EXPECT_EQ(::ftruncate(fd, 4096), -1);
    EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, 0), -1) << "the seals themselves are sealed";
    ::close(fd);
    EXPECT_EQ(vccbs_test::readFile(copy), "checked bytes");
    // The list is read whole from its open file, bounded by its size first.
    vccbs::platform::OpenedFile list;
    ASSERT_TRUE(list.open(widen(path)));
    std::string bytes;
    EXPECT_TRUE(list.readAll(bytes, 22));
    EXPECT_EQ(bytes, "CHANGED bytes and more");
    const vccbs::KResult tooLarge = list.readAll(bytes, 21);
    EXPECT_EQ(tooLarge.code(), vccbs::platform::kErrorFileTooLarge);
    EXPECT_TRUE(bytes.empty());
    list.close();
    EXPECT_EQ(list.readAll(bytes, 22).code(), vccbs::platform::kErrorInvalidHandle);
}
#endif

#if !defined(_WIN32)
// In the child (XDG_CONFIG_HOME in its folder): prints, for each argument, a
// folder mode in octal or "link", whether a file in the user's plugin pool
// counts as under the pool once the pool is in that state.
VCCBS_SCENARIO(poolTrust) {
    const std::string pool = narrow(vccbs::pluginPoolFolder());
    VCCBS_SCENARIO_CHECK(!pool.empty() && vccbs_test::writeFile(pool + "/m.so", "module"));
    const std::string elsewhere = vccbs_test::scenarioFolder() + "/elsewhere";
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(elsewhere + "/m.so", "module"));
    for (const std::string& state : vccbs_test::scenarioArgs()) {
        if (state == "link") {  // the pool's name linked, by another user, to a folder of theirs
            std::filesystem::remove_all(pool);
            VCCBS_SCENARIO_CHECK(::symlink(elsewhere.c_str(), pool.c_str()) == 0);
            VCCBS_SCENARIO_CHECK(::lchown(pool.c_str(), 65534, 65534) == 0);
        } else {
            VCCBS_SCENARIO_CHECK(::chmod(pool.c_str(), static_cast<mode_t>(std::stoul(state, nullptr, 8))) == 0);
        }
        std::printf("%s %d\n", state.c_str(), vccbs::isUnderPluginPool(widen(pool + "/m.so")) ? 1 : 0);
    }
    return 0;
}

// The plugin pool counts only when no other user can have put modules in it:
// left open to others, or reached through another user's link, it is none, and
// the refusal is told in one line.
TEST(PluginCheck, APoolAnotherUserCouldWriteIsNoPool) {
    std::vector<std::string> states = {"755", "775", "777", "1777", "700"};
    if (::geteuid() == 0) states.push_back("link");  // lchown to another user needs root
    vccbs_test::ScenarioOptions options;
    options.args = states;
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("poolTrust", options);
    ASSERT_TRUE(r.ok()) << r.describe();
    std::string expected = "755 1\n775 0\n777 0\n1777 0\n700 1\n";
    if (::geteuid() == 0) expected += "link 0\n";
    EXPECT_EQ(r.out, expected) << r.describe();
    EXPECT_NE(r.err.find("may be written by another user (owner uid " + std::to_string(::geteuid()) + ", mode 0777)"),
              std::string::npos)
        << r.err;
    if (::geteuid() == 0) {
        EXPECT_NE(r.err.find(" is a link that another user may have made or changed"), std::string::npos) << r.err;
    }
}
#endif
