// The module that runs is the module that was checked: attacks on the files
// between a module's check and its load, and after it, through getPluginPath
// as a host meets them, each in a child process. Two same-size copies of the
// fixture module differ only in the answer their appended script gives: the
// checked one answers "/answer/checked", the other "/answer/swapped".
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "module_folder.h"
#include "plugin/plugin_config_load.h"
#include "plugin/plugin_config_proxy.h"
#include "support/debug_capture.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "syscall_trap.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace vccbs_test::plugin;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

const std::string kChecked = "path * * /answer/checked\n";
const std::string kSwapped = "path * * /answer/swapped\n";

std::string moduleFolder(const std::string& dir) {
    return vccbs_test::joinPath(dir, "suite/raruvu6/addons/vpluginconfigcenter");
}

bool setUpInstallation(const std::string& dir) {
    auto set = [](const char* key, const char* name, const std::string& value) {
        return vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, name,
                                            RegValue::string(value));
    };
    return set(kCommon, "InstallRoot", vccbs_test::joinPath(dir, "suite")) &&
           set(kPluginMgr, "logEnable", "true");
}

#if !defined(_WIN32)
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes bytes over the file at path from its start, in place (same inode).
bool writeInPlace(const std::string& path, const std::string& bytes, long offset = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}
#endif

#if !defined(_WIN32)
// In the child: one query while an attack runs. args: the attack, then (for
// the trapped ones) when it strikes: "list-open" (the list is opened: the
// module was opened before) or "list-read" (the first open or read after the
// list was read: the module is then hashed, then loaded). Prints how often the
// attack struck (negative: it could not be made), the answer, "--" and the log.
VCCBS_SCENARIO(attackedQuery) {
    const std::string dir = vccbs_test::scenarioFolder();
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey log(RegHive::CurrentUser, kPluginMgr);
    VCCBS_SCENARIO_CHECK(setUpInstallation(dir));
    const std::string attack = vccbs_test::scenarioArgs().at(0);
    const std::string when = vccbs_test::scenarioArgs().at(1);
    const std::string module = vccbs_test::joinPath(moduleFolder(dir), moduleName());
    const std::string list = vccbs_test::joinPath(moduleFolder(dir), "md5.ini");
    const std::string attacker = vccbs_test::joinPath(dir, "attacker");
    int struck = 0;
    std::string answer, text;
    auto strike = [&] {
        ++struck;
        if (attack == "rewrite-list") {
            // The listed digest becomes the digest of the module in place.
            const std::string bytes = vccbs_test::readFile(list);
            const std::string listed = vccbs_test::readFile(vccbs_test::joinPath(attacker, "listed.txt"));
            const std::string wanted = vccbs_test::readFile(vccbs_test::joinPath(attacker, "wanted.txt"));
            const std::size_t at = bytes.find(listed);
            if (at == std::string::npos || !writeInPlace(list, wanted, static_cast<long>(at))) struck = -100;
        } else if (attack == "rename") {
            if (std::rename(vccbs_test::joinPath(attacker, "replacement.bin").c_str(), module.c_str()) != 0)
                struck = -100;
        }
    };
    bool listOpened = false, listRead = false, done = false;
    std::string reason;
    const bool trapped = vccbs_test::runTrapped(
        [&] {
            vccbs_test::DebugOutputCapture capture;
            answer = narrow(vccbs::getPluginPath("demo", "vccsdk", true));
            text = capture.text();
        },
        [&](const vccbs_test::TrappedCall& call) {
            const bool ofList = endsWith(call.path, "/md5.ini");
            if (done) return;
            if (call.kind == vccbs_test::TrappedCall::Open && ofList && !listOpened) {
                listOpened = true;
                if (when == "list-open") {
                    strike();
                    done = true;
                }
                return;
            }
            if (ofList && call.kind == vccbs_test::TrappedCall::Read) {
                listRead = true;
                return;
            }
            if (listRead && when == "list-read") {
                strike();
                done = true;
            }
        },
        &reason);
    if (!trapped) {
        std::printf("untrapped: %s\n", reason.c_str());
        return 4;
    }
    std::printf("struck=%d\n%s\n--\n%s", struck, answer.c_str(), text.c_str());
    return 0;
}
#endif

// In the child: two queries, and between them the module's file is written in
// place with the other copy. Prints whether that write went through, the two
// answers, "--" and the log.
VCCBS_SCENARIO(rewrittenAfterLoad) {
    const std::string dir = vccbs_test::scenarioFolder();
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey log(RegHive::CurrentUser, kPluginMgr);
    VCCBS_SCENARIO_CHECK(setUpInstallation(dir));
    const std::string module = vccbs_test::joinPath(moduleFolder(dir), moduleName());
    const std::string other = vccbs_test::readFile(vccbs_test::joinPath(dir, "attacker/replacement.bin"));
    VCCBS_SCENARIO_CHECK(!other.empty());
    std::string first, second, text;
    bool written;
    {
        vccbs_test::DebugOutputCapture capture;
        first = narrow(vccbs::getPluginPath("demo", "vccsdk", true));
#if defined(_WIN32)
        // A loaded image cannot be opened for writing.
        std::FILE* file = std::fopen(module.c_str(), "r+b");
        written = file && std::fwrite(other.data(), 1, other.size(), file) == other.size();
        if (file) std::fclose(file);
#else
        written = writeInPlace(module, other);
#endif
        second = narrow(vccbs::getPluginPath("demo", "vccsdk", true));
        text = capture.text();
    }
    std::printf("written=%d\n%s\n%s\n--\n%s", written ? 1 : 0, first.c_str(), second.c_str(), text.c_str());
    return 0;
}

struct Attack {
    const char* name;
    const char* attack;  // rewrite-list, rename
    const char* when;    // list-open, list-read
    bool moduleChecked;  // the module at its path is the listed one at first
    const char* answer;  // what the query must answer
};

// The folder: the module (checked or swapped copy) and a list signed over the
// checked copy's digest; <dir>/attacker holds what the attack puts in place.
void layOutAttack(const vccbs_test::TempDir& temp, const Attack& a) {
    const std::string checked = scriptedModule("full", kChecked);
    const std::string swapped = scriptedModule("full", kSwapped);
    ASSERT_FALSE(checked.empty());
    ASSERT_EQ(checked.size(), swapped.size());
    const std::string folder = moduleFolder(temp.path());
    ASSERT_TRUE(vccbs_test::writeFile(vccbs_test::joinPath(folder, moduleName()),
                                      a.moduleChecked ? checked : swapped));
    ASSERT_TRUE(
        vccbs_test::writeFile(vccbs_test::joinPath(folder, "md5.ini"),
                              signedList("[General]\r\n" + moduleName() + "=" + md5Text(checked) + "\r\n")));
    ASSERT_TRUE(
        vccbs_test::writeFile(temp.file("attacker/replacement.bin"), a.moduleChecked ? swapped : checked));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("attacker/listed.txt"), md5Text(checked)));
    ASSERT_TRUE(vccbs_test::writeFile(temp.file("attacker/wanted.txt"), md5Text(swapped)));
}

}  // namespace

TEST(CheckedModule, FilesChangedBetweenTheCheckAndTheLoadNeverRunAnotherModule) {
#if defined(_WIN32)
    GTEST_SKIP() << "the moment of the attack is staged with a seccomp trap, which Windows lacks; there the "
                    "module and its list are held open without write or delete sharing from the check to the "
                    "load (PluginLoad.TheCheckedFileIsTheOneLoaded)";
#else
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    const Attack attacks[] = {
        // The list is read and its signature checked, then its digest is made
        // the unlisted module's, in place: the entry comes from the checked bytes.
        {"list rewritten in place during the check", "rewrite-list", "list-read", false, ""},
        // The unlisted module was opened; the listed one is renamed into its
        // path before the digests are compared: the opened bytes are judged.
        {"listed module renamed in after the open", "rename", "list-open", false, ""},
        // The listed module was opened and checked; the other is renamed into
        // its path before the load: the checked bytes are loaded.
        {"other module renamed in before the load", "rename", "list-read", true, "/answer/checked"},
    };
    for (const Attack& a : attacks) {
        vccbs_test::TempDir temp;
        layOutAttack(temp, a);
        vccbs_test::ScenarioOptions options;
        options.folder = temp.path();
        options.args = {a.attack, a.when};
        const auto result = vccbs_test::runScenario("attackedQuery", options);
        if (result.exitCode == 4) GTEST_SKIP() << result.out;
        ASSERT_TRUE(result.ok()) << a.name << ": " << result.describe();
        const std::size_t split = result.out.find("\n--\n");
        ASSERT_NE(split, std::string::npos) << result.out;
        const std::string head = result.out.substr(0, split);
        const std::string logText = result.out.substr(split + 4);
        EXPECT_EQ(head, std::string("struck=1\n") + a.answer) << a.name << "\n" << logText;
        if (std::string(a.answer).empty()) {
            EXPECT_NE(logText.find("is not valid.\n"), std::string::npos) << a.name << "\n" << logText;
        }
    }
#endif
}

TEST(CheckedModule, AModuleRewrittenInPlaceAfterItsLoadKeepsItsCheckedAnswers) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    const Attack a = {"rewritten after the load", "", "", true, "/answer/checked"};
    vccbs_test::TempDir temp;
    layOutAttack(temp, a);
    vccbs_test::ScenarioOptions options;
    options.folder = temp.path();
    const auto result = vccbs_test::runScenario("rewrittenAfterLoad", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    const std::string head = result.out.substr(0, result.out.find("\n--\n"));
#if defined(_WIN32)
    // Windows keeps a loaded image from being written: the attack cannot be made.
    EXPECT_EQ(head, "written=0\n/answer/checked\n/answer/checked") << result.out;
#else
    EXPECT_EQ(head, "written=1\n/answer/checked\n/answer/checked") << result.out;
    EXPECT_EQ(vccbs_test::readFile(vccbs_test::joinPath(moduleFolder(temp.path()), moduleName())),
              scriptedModule("full", kSwapped))
        << "the file itself was rewritten";
#endif
}

namespace {

#if !defined(_WIN32)
// The address space the process already holds (a sanitizer reserves much of
// it up front), from /proc/self/status.
unsigned long long addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmSize:") {
            unsigned long long kib = 0;
            status >> kib;
            return kib * 1024;
        }
    return 0;
}
#endif

}  // namespace

// In the child: on Linux the address space is limited to what is in use plus
// 256 MiB (Windows has no such limit for a process of its own: the query runs
// without one), then one query. Prints the answer, "--" and the log.
VCCBS_SCENARIO(queryWithLimitedMemory) {
    const std::string dir = vccbs_test::scenarioFolder();
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey log(RegHive::CurrentUser, kPluginMgr);
    VCCBS_SCENARIO_CHECK(setUpInstallation(dir));
#if !defined(_WIN32)
    const unsigned long long inUse = addressSpaceInUse();
    VCCBS_SCENARIO_CHECK(inUse > 0);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = inUse + (256ull << 20);
    VCCBS_SCENARIO_CHECK(setrlimit(RLIMIT_AS, &limit) == 0);
#endif
    std::string answer, text;
    {
        vccbs_test::DebugOutputCapture capture;
        answer = narrow(vccbs::getPluginPath("demo", "vccsdk", true));
        text = capture.text();
    }
    std::printf("%s\n--\n%s", answer.c_str(), text.c_str());
    return 0;
}

// A huge list or module is judged by its size before it is read: under an
// address-space limit far below its size (Linux) the query is refused, and
// nothing is thrown or aborts the host.
TEST(CheckedModule, AHugeListOrModuleIsRefusedByItsSizeUnderAMemoryLimit) {
    struct Case {
        const char* name;
        std::string file;  // made sparse, of size bytes
        unsigned long long size;
        const char* message;
    } cases[] = {
        {"list of 2.1 GiB", "md5.ini", 2254857830ull, "is not valid.\n"},
        {"list of 300 MiB", "md5.ini", 300ull << 20, "is not valid.\n"},
        {"list just over the bound", "md5.ini", (1ull << 20) + 1, "is not valid.\n"},
#if !defined(_WIN32)
        // Windows loads the module file itself, held open: it is not copied.
        {"module of 300 MiB", moduleName(), 300ull << 20, "is not exists.\n"},
#endif
    };
    for (const Case& c : cases) {
        vccbs_test::TempDir temp;
        layOut(moduleFolder(temp.path()), answering("/must/not/answer"));
        std::error_code error;
        std::filesystem::resize_file(
            std::filesystem::u8path(vccbs_test::joinPath(moduleFolder(temp.path()), c.file)), c.size, error);
        ASSERT_FALSE(error) << c.name << ": " << error.message();
        vccbs_test::ScenarioOptions options;
        options.folder = temp.path();
        options.timeoutSeconds = 30;
        const auto result = vccbs_test::runScenario("queryWithLimitedMemory", options);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.describe();
        EXPECT_EQ(result.out.substr(0, 4), "\n--\n") << c.name << ": " << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.name << ": " << result.out;
    }
}

// A module run from its sealed copy has no folder of its own ($ORIGIN is
// /proc/self/fd), but a dependency found through an absolute run path loads.
TEST(CheckedModule, AModuleWhoseDependencyIsFoundByAnAbsoluteRunPathLoads) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no run paths: a DLL loaded from its own file finds its dependencies by the "
                    "loader's search order, its own folder first";
#elif !defined(VCCBS_TEST_SIGNING_KEYS)
    GTEST_SKIP() << "needs a build configured with -DVCCBS_TEST_SIGNING_KEYS=ON";
#else
    vccbs_test::TempDir temp;
    ModuleFolder m;
    m.variant = "withdep";
    m.script = "path * * <dependency>\n";
    layOut(moduleFolder(temp.path()), m);
    vccbs_test::ScenarioOptions options;
    options.folder = temp.path();
    const auto result = vccbs_test::runScenario("queryWithLimitedMemory", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out.substr(0, result.out.find("\n--\n")), "/from/the/dependency") << result.out;
#endif
}

namespace {

// A loader that fails by throwing, as memory running out would.
class ThrowingLoad : public vccbs::KWinPluginConfigLoad {
public:
    bool isLoaded() override { throw std::bad_alloc(); }
};

}  // namespace

TEST(CheckedModule, NoExceptionLeavesTheProxy) {
    vccbs::KPluginConfigProxyHandle proxy(new ThrowingLoad());
    vccbs::platform::wstring answer = VCCBS_W("untouched");
    EXPECT_NO_THROW(answer = proxy.getPluginPath("demo", "vccsdk", true));
    EXPECT_TRUE(answer.empty());
}
