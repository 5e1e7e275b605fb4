// The scenario runner: exit status, captured output, the child's environment and
// folder, arguments, crashes and time-outs, on POSIX and under Wine alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/scenario.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

using vccbs_test::runScenario;
using vccbs_test::ScenarioOptions;
using vccbs_test::ScenarioResult;

namespace {

// Prints "NAME=value" for each variable named in the arguments.
VCCBS_SCENARIO(printEnv) {
    // A removed variable and an empty one look the same here: both print "NAME=", which
    // VariablesAreInheritedOverriddenAndRemoved relies on.
    for (const auto& name : vccbs_test::scenarioArgs()) {
        std::printf("%s=%s\n", name.c_str(), vccbs_test::getEnv(name).c_str());
    }
    return 0;
}

// The caller must pass a number: at(0) throws without an argument, and atoi turns text that is no
// number into 0, which would look like success.
VCCBS_SCENARIO(exitWithArg) { return std::atoi(vccbs_test::scenarioArgs().at(0).c_str()); }

VCCBS_SCENARIO(printBoth) {
    std::printf("to stdout\nsecond line\n");
    std::fprintf(stderr, "to stderr\n");
    return 0;
}

// Prints each argument between brackets, one per line.
VCCBS_SCENARIO(echoArgs) {
    // The brackets make an empty argument visible as "[]" and show spaces at either end.
    for (const auto& arg : vccbs_test::scenarioArgs()) std::printf("[%s]\n", arg.c_str());
    return 0;
}

// Prints the content of a file of its folder, and writes one.
VCCBS_SCENARIO(folderFiles) {
    const std::string dir = vccbs_test::scenarioFolder();
    VCCBS_SCENARIO_CHECK(!dir.empty());
    std::printf("%s", vccbs_test::readFile(vccbs_test::joinPath(dir, "sub/input.txt")).c_str());
    // The parent reads output.txt after this process has ended, which works only because it
    // supplied the folder itself.
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(vccbs_test::joinPath(dir, "output.txt"), "from child"));
    return 0;
}

// The folders the variables name: empty registry and store folders, no key store yet.
VCCBS_SCENARIO(checksFreshFolders) {
    namespace fs = std::filesystem;
    const fs::path registry = fs::u8path(vccbs_test::getEnv("VCCBS_REGISTRY"));
    const fs::path store = fs::u8path(vccbs_test::getEnv("VCCSDK_STORE"));
    // The order of the two tests matters: is_empty throws on a path that does not exist, so
    // is_directory has to rule that out first.
    VCCBS_SCENARIO_CHECK(fs::is_directory(registry) && fs::is_empty(registry));
    VCCBS_SCENARIO_CHECK(fs::is_directory(store) && fs::is_empty(store));
    VCCBS_SCENARIO_CHECK(!fs::exists(fs::u8path(vccbs_test::getEnv("VCCBS_KEYSTORE"))));
    return 0;
}

VCCBS_SCENARIO(failingCheck) {
    // The macro puts the expression's source text into its message, and FailuresAreReported
    // searches for exactly this spelling. It also leaves the scenario with status 1, so the return
    // below is not reached.
    VCCBS_SCENARIO_CHECK(1 + 1 == 3);
    return 0;
}

VCCBS_SCENARIO(aborts) {
    std::abort();
    return 0;
}

#ifdef _WIN32
VCCBS_SCENARIO(printCodePage) {
    std::printf("%u\n", GetACP());
    return 0;
}

VCCBS_SCENARIO(accessViolation) {
    // Raises the exception by its code instead of touching bad memory. Left unhandled, it becomes
    // the exit status of the process, which CrashIsFailure compares.
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return 0;
}
#endif

VCCBS_SCENARIO(sleeps) {
    // Far beyond the one-second limit that HangingChildIsKilled sets, yet finite, so a child that
    // escaped the kill would still end by itself.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

// Works on the path text alone, so it can be used after the runner has deleted the folder.
std::string expectedPath(const ScenarioResult& result, const char* relative) {
    return vccbs_test::joinPath(result.folder, relative);
}

TEST(ScenarioRunner, ExitStatusComesThrough) {
    // POSIX keeps only the low eight bits of an exit status, so the codes stay below 256. 200 lies
    // above 127, where a shell would report a signal, and must still count as a normal exit.
    for (int code : {0, 1, 3, 42, 200}) {
        ScenarioOptions options;
        options.args = {std::to_string(code)};
        ScenarioResult result = runScenario("exitWithArg", options);
        ASSERT_TRUE(result.started) << result.describe();
        EXPECT_EQ(result.exitCode, code);
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.ok(), code == 0);
    }
}

TEST(ScenarioRunner, CapturesStdoutAndStderrApart) {
    ScenarioResult result = runScenario("printBoth");
    ASSERT_TRUE(result.ok()) << result.describe();
    // The comparison is exact, so line ends must arrive as a bare "\n" on Windows too, and no byte
    // of one stream may turn up in the other.
    EXPECT_EQ(result.out, "to stdout\nsecond line\n");
    EXPECT_EQ(result.err, "to stderr\n");
}

TEST(ScenarioRunner, ChildGetsFreshFolderAndVariables) {
    ScenarioOptions options;
    options.args = {"VCCBS_SCENARIO_DIR", "VCCBS_REGISTRY", "VCCBS_KEYSTORE", "VCCSDK_STORE"};
    // The same options are used twice and name no folder, so each run has to get its own.
    ScenarioResult first = runScenario("printEnv", options);
    ScenarioResult second = runScenario("printEnv", options);
    ASSERT_TRUE(first.ok()) << first.describe();
    ASSERT_TRUE(second.ok()) << second.describe();
    EXPECT_NE(first.folder, second.folder);
    // Whether the folders are empty must be checked inside the child, since they are deleted
    // before runScenario returns.
    ScenarioResult fresh = runScenario("checksFreshFolders");
    EXPECT_TRUE(fresh.ok()) << fresh.describe();
    // printEnv follows the order of its arguments, so these lines must keep the order of
    // options.args. With a folder "/tmp/a", the second line ends in the path of "registry" inside
    // "/tmp/a".
    EXPECT_EQ(first.out, "VCCBS_SCENARIO_DIR=" + first.folder + "\n" +
                             "VCCBS_REGISTRY=" + expectedPath(first, "registry") + "\n" +
                             "VCCBS_KEYSTORE=" + expectedPath(first, "keys") + "\n" +
                             "VCCSDK_STORE=" + expectedPath(first, "store") + "\n");
    // The fresh folder is gone once the child has ended.
    EXPECT_FALSE(vccbs_test::fileExists(first.folder));
}

TEST(ScenarioRunner, VariablesAreInheritedOverriddenAndRemoved) {
    // These two change the environment of the test process itself, and nothing here restores it,
    // so later tests in the same process inherit them. The names must not clash with others.
    vccbs_test::setEnv("VCCBS_HARNESS_INHERITED", "from parent");
    vccbs_test::setEnv("VCCBS_HARNESS_REMOVED", "should vanish");
    ScenarioOptions options;
    options.env["VCCBS_HARNESS_ADDED"] = "a value with spaces";
    // UTF-8 bytes written as escapes, so that the encoding of the source file has no say in what
    // the child must echo.
    options.env["VCCBS_HARNESS_UNICODE"] = "gr\xC3\xBC\xC3\x9F \xE6\xB5\x8B\xE8\xAF\x95";
    // The runner replaces {dir} with the child's folder: for "/tmp/a" the child sees "/tmp/a/x".
    options.env["VCCBS_HARNESS_IN_DIR"] = "{dir}/x";
    // The runner sets this variable by itself for each child, as the test above shows; an entry in
    // env must win over that.
    options.env["VCCBS_KEYSTORE"] = "overridden";
    options.unset = {"VCCBS_HARNESS_REMOVED"};
    options.args = {"VCCBS_HARNESS_INHERITED", "VCCBS_HARNESS_REMOVED", "VCCBS_HARNESS_ADDED",
                    "VCCBS_HARNESS_UNICODE",   "VCCBS_HARNESS_IN_DIR",  "VCCBS_KEYSTORE"};
    ScenarioResult result = runScenario("printEnv", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out,
              "VCCBS_HARNESS_INHERITED=from parent\n"
              "VCCBS_HARNESS_REMOVED=\n"
              "VCCBS_HARNESS_ADDED=a value with spaces\n"
              "VCCBS_HARNESS_UNICODE=gr\xC3\xBC\xC3\x9F \xE6\xB5\x8B\xE8\xAF\x95\n"
              "VCCBS_HARNESS_IN_DIR=" +
                  result.folder + "/x\n" + "VCCBS_KEYSTORE=overridden\n");
}

TEST(ScenarioRunner, ArgumentsArriveUnchanged) {
    ScenarioOptions options;
    // Each argument is a hard case for a Windows command line, where parent and child must agree
    // on quoting: a final backslash can swallow a closing quote, backslashes before a quote are
    // halved, and an empty argument vanishes unless quoted.
    options.args = {"plain", "with space", "quote\"inside", "trailing\\", "back\\\\slashes\\\"q", ""};
    ScenarioResult result = runScenario("echoArgs", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out,
              "[plain]\n[with space]\n[quote\"inside]\n[trailing\\]\n[back\\\\slashes\\\"q]\n[]\n");
}

TEST(ScenarioRunner, PrepopulatedFilesAndCallerFolder) {
    vccbs_test::TempDir dir;
    ScenarioOptions options;
    options.folder = dir.path();
    // The runner has to create "sub" as well, because the caller's folder starts out empty.
    options.files = {{"sub/input.txt", "given by parent"}};
    ScenarioResult result = runScenario("folderFiles", options);
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "given by parent");
    // A caller's folder stays, with what the child wrote.
    EXPECT_EQ(vccbs_test::readFile(dir.file("output.txt")), "from child");
}

TEST(ScenarioRunner, FailuresAreReported) {
    ScenarioResult check = runScenario("failingCheck");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.err.find("check failed: 1 + 1 == 3"), std::string::npos) << check.err;

    ScenarioResult unknown = runScenario("noSuchScenario");
    // 127 is also what a shell returns for an unknown command, and it keeps a misspelt scenario
    // name apart from a failed check, which gives 1.
    EXPECT_EQ(unknown.exitCode, 127);
    EXPECT_NE(unknown.err.find("noSuchScenario"), std::string::npos);
}

TEST(ScenarioRunner, CrashIsFailure) {
    ScenarioResult result = runScenario("aborts");
    // Only the start is required on every platform; how an abort shows up differs, as the branches
    // below spell out.
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.ok()) << result.describe();
#ifdef _WIN32
    // The C run time's abort() ends the process with status 3.
    EXPECT_EQ(result.exitCode, 3);
    ScenarioResult violation = runScenario("accessViolation");
    EXPECT_FALSE(violation.ok());
    EXPECT_TRUE(violation.crashed) << violation.describe();
    // As a signed int this status is negative, so it is cast before it is compared with the
    // unsigned constant.
    EXPECT_EQ(static_cast<unsigned>(violation.exitCode), 0xC0000005u);
#else
    EXPECT_TRUE(result.crashed) << result.describe();
    EXPECT_EQ(result.signal, SIGABRT);
#endif
}

// Under Wine the active code page follows the Unix locale the test executable
// starts in (its CTest ENVIRONMENT, LANG=zh_CN.UTF-8 for 936), and scenario
// children inherit it: LANG in the child's Windows environment does not change
// it. harness_cp936_test runs this with VCCBS_HARNESS_EXPECT_ACP=936.
TEST(ScenarioRunner, ChildRunsInTheCodePageOfTheTest) {
#ifdef _WIN32
    const std::string expected = vccbs_test::getEnv("VCCBS_HARNESS_EXPECT_ACP");
    if (expected.empty()) GTEST_SKIP() << "run by harness_cp936_test";
    // The fixture harness_zh_cn_locale makes the locale in LOCPATH; without the
    // locale sources it cannot, and the code page stays the default.
    const std::string locales = vccbs_test::getEnv("LOCPATH");
    if (!locales.empty() && !std::ifstream(locales + "/zh_CN.UTF-8/LC_CTYPE"))
        GTEST_SKIP() << "no zh_CN.UTF-8 locale in " << locales
                     << ": install Debian's locales package, or run localedef -i zh_CN -f UTF-8 zh_CN.UTF-8";
    ASSERT_EQ(std::to_string(GetACP()), expected) << "the locale zh_CN.UTF-8 in " << locales;
    ScenarioResult child = runScenario("printCodePage");
    ASSERT_TRUE(child.ok()) << child.describe();
    EXPECT_EQ(child.out, expected + "\n");
#else
    GTEST_SKIP() << "code pages are a Windows matter; VCCBS_ACP sets it on Linux";
#endif
}

TEST(ScenarioRunner, HangingChildIsKilled) {
    ScenarioOptions options;
    options.timeoutSeconds = 1;
    ScenarioResult result = runScenario("sleeps", options);
    EXPECT_TRUE(result.timedOut);
    // A time-out alone must make the result a failure, whatever exit status the killed child
    // leaves.
    EXPECT_FALSE(result.ok());
}

TEST(TestFiles, TempDirIsUniqueAndRemovedWithItsContent) {
    // Declared outside the block so that the path outlives the TempDir whose destructor is being
    // tested.
    std::string kept;
    {
        vccbs_test::TempDir a;
        vccbs_test::TempDir b;
        EXPECT_NE(a.path(), b.path());
        // The length is explicit because the zero byte would otherwise cut the string to "x". The
        // "\r\n" shows that neither writing nor reading translates line ends.
        ASSERT_TRUE(vccbs_test::writeFile(a.file("deep/er/file.bin"), std::string("x\0y\r\n", 5)));
        EXPECT_EQ(vccbs_test::readFile(a.file("deep/er/file.bin")), std::string("x\0y\r\n", 5));
        // Windows refuses to delete a read-only file, so the cleanup has to cope with this one.
        std::filesystem::permissions(std::filesystem::u8path(a.file("deep/er/file.bin")),
                                     std::filesystem::perms::owner_read);
        kept = a.path();
    }
    EXPECT_FALSE(vccbs_test::fileExists(kept));
    // A missing file reads as an empty string, so readFile alone cannot tell it from an empty
    // file.
    EXPECT_EQ(vccbs_test::readFile(kept + "/missing"), "");
}

}  // namespace
