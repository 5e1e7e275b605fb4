// INI reads: the same files give the same answers through the Windows calls and
// through the POSIX reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "platform/files.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

using namespace vccbs::platform;
using vccbs_test::narrow;
using vccbs_test::widen;

namespace {

const char kIni[] =
    "; leading comment\r\n"
    "[Main]\r\n"
    "Key=value\r\n"
    "  spaced key  =  spaced value  \r\n"
    "quoted=\"  inner  \"\r\n"
    "single='x'\r\n"
    "mismatched=\"x'\r\n"
    "eq=a=b\r\n"
    "empty=\r\n"
    "#hash=h\r\n"
    "semi=value ; kept\r\n"
    "   ;indented=comment\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "text=\xE4\xB8\xAD\xE6\x96\x87\r\n"
    "[main]\r\n"
    "other=second section\r\n"
    "[ Other ]\r\n"
    "key=other section\r\n"
    "num1=12abc\r\n"
    "num2=0x10\r\n"
    "num3= 7\r\n"
    "num4=-5\r\n"
    "num5=\r\n"
    "num6=abc\r\n"
    "num7=4294967295\r\n"
    "num8=  \r\n"
    "num9=\"\"\r\n"
    "num10=0X1F\r\n"
    "num11=0x1f\r\n"
    "num12='12'\r\n"
    "num13=0b101\r\n"
    "num14=0B101\r\n"
    "num15=0o17\r\n"
    "num16=\"0x1F\"\r\n";

class Ini : public ::testing::Test {
protected:
    // The same text as UTF-8 with BOM and as UTF-16LE with BOM.
    static void SetUpTestSuite() {
        s_dir = new vccbs_test::TempDir("vccbs-ini");
        ASSERT_TRUE(vccbs_test::writeFile(s_dir->file("utf8.ini"), std::string("\xEF\xBB\xBF") + kIni));
        ASSERT_TRUE(vccbs_test::writeFile(s_dir->file("utf16.ini"),
                                          std::string("\xFF\xFE", 2) + vccbs_test::utf16leBytes(kIni)));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::vector<wstring> files() {
        return {widen(s_dir->file("utf8.ini")), widen(s_dir->file("utf16.ini"))};
    }
    static vccbs_test::TempDir* s_dir;
};

vccbs_test::TempDir* Ini::s_dir = nullptr;

}  // namespace

TEST_F(Ini, StringsFollowTheProfileRules) {
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::uint32_t capacity;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Main", "Key", "d", 260, "value"},
        {"MAIN", "KEY", "d", 260, "value"},
        {"Main", "spaced key", "d", 260, "spaced value"},
        {"Main", "quoted", "d", 260, "  inner  "},
        {"Main", "single", "d", 260, "x"},
        {"Main", "mismatched", "d", 260, "\"x'"},
        {"Main", "eq", "d", 260, "a=b"},
        {"Main", "empty", "d", 260, ""},
        {"Main", "#hash", "d", 260, "h"},
        {"Main", "semi", "d", 260, "value ; kept"},
        {"Main", ";indented", "d", 260, "comment"},  // ';' starts no comment
        {"", "; leading comment", "d", 260, "d"},    // a line without '=' has no value
        {"Main", "dup", "d", 260, "first"},
        {"Main", "text", "d", 260, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"Main", "other", "d", 260, "d"},
        {"Other", "key", "d", 260, "other section"},
        {"Main", "missing", "def  ", 260, "def"},
        {"Nope", "Key", "d", 260, "d"},
        {"Main", "Key", "d", 3, "va"},
        {"Main", "Key", "d", 1, ""},
        {"Main", "missing", "default", 4, "def"},
    };
    for (const wstring& file : files()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key + " in " + narrow(file));
            std::vector<wchar> out(c.capacity + 4, 0x7777);
            std::uint32_t n =
                iniReadString(widen(c.section), widen(c.key), widen(c.def), out.data(), c.capacity, file);
            EXPECT_EQ(narrow(out.data()), c.expected);
            EXPECT_EQ(n, widen(c.expected).size());
            for (std::size_t i = c.capacity; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0x7777) << "overrun at " << i;
        }
    }
    wchar out[16];
    EXPECT_EQ(
        iniReadString(widen("Main"), widen("Key"), widen("gone"), out, 16, widen(s_dir->file("none.ini"))),
        4u);
    EXPECT_EQ(narrow(out), "gone");
}

TEST_F(Ini, IntegersFollowTheProfileRules) {
    struct Case {
        const char* key;
        int def;
        std::uint32_t expected;
    } cases[] = {{"num1", 9, 12},          {"num2", 9, 16},
                 {"num3", 9, 7},           {"num4", 9, 4294967291u},
                 {"num5", 9, 9},           {"num6", 9, 0},
                 {"num7", 9, 4294967295u}, {"num8", 9, 9},
                 {"missing", 9, 9},        {"missing", -1, 4294967295u},
                 {"num9", 9, 9},   // "" is empty once its quotes go
                 {"num10", 9, 0},  // only a lower-case 0x is hexadecimal
                 {"num11", 9, 31},         {"num12", 9, 12},
                 {"num13", 9, 5},          {"num14", 9, 0},
                 {"num15", 9, 15},         {"num16", 9, 31}};
    for (const wstring& file : files()) {
        for (const Case& c : cases)
            EXPECT_EQ(iniReadInt(widen("Other"), widen(c.key), c.def, file), c.expected)
                << c.key << " in " << narrow(file);
    }
    EXPECT_EQ(iniReadInt(widen("Other"), widen("num1"), 5, widen(s_dir->file("none.ini"))), 5u);
}

// Without a BOM the file is read in the active code page (1252 under Wine by default).
TEST(IniCodePage, FileWithoutBomIsReadInTheActiveCodePage) {
    vccbs_test::TempDir dir("vccbs-ini-acp");
    ASSERT_TRUE(vccbs_test::writeFile(dir.file("acp.ini"), "[S]\r\nk=caf\xE9\r\n"));
#if !defined(_WIN32)
    const std::string saved = vccbs_test::getEnv("VCCBS_ACP");
    setenv("VCCBS_ACP", "1252", 1);
#endif
    wchar out[16] = {};
    iniReadString(widen("S"), widen("k"), widen(""), out, 16, widen(dir.file("acp.ini")));
#if !defined(_WIN32)
    setenv("VCCBS_ACP", saved.c_str(), 1);
#endif
    EXPECT_EQ(narrow(out), "caf\xC3\xA9");
}

#if !defined(_WIN32)
// In code page 936 a file without a BOM is Windows' GBK: the euro sign at 0x80, a
// private-use pair, and one '?' for a lead byte with the line's CR after it (the
// Windows answers are pinned by PlatformText.CodePage936IsWindowsGbk under Wine). Linux
// only: Windows fixes the code page per process (1252 under Wine).
TEST(IniCodePage, FileWithoutBomIn936IsReadAsWindowsGbk) {
    vccbs_test::TempDir dir("vccbs-ini-936");
    ASSERT_TRUE(vccbs_test::writeFile(dir.file("gbk.ini"), "[S]\r\nk=\x80\xA2\xE3\xD6\xD0\xD6\r\n"));
    const std::string saved = vccbs_test::getEnv("VCCBS_ACP");
    setenv("VCCBS_ACP", "936", 1);
    wchar out[16] = {};
    iniReadString(widen("S"), widen("k"), widen(""), out, 16, widen(dir.file("gbk.ini")));
    setenv("VCCBS_ACP", saved.c_str(), 1);
    EXPECT_EQ(wstring(out), (wstring{0x20AC, 0xE76C, 0x4E2D, u'?'}));
}
#endif

#if !defined(_WIN32)
// A FIFO (or any file that is not a regular file) where an INI file, a .reg file
// or a module should be is refused at once: a read that waited for a writer would stall every host.
// POSIX only: Windows has no FIFOs at file paths. In a child with a short timeout,
// so that a reader that blocks fails the test instead of hanging it.
VCCBS_SCENARIO(fifoInsteadOfFiles) {
    const std::string dir = vccbs_test::scenarioFolder();
    const std::string ini = dir + "/setup.cfg", reg = dir + "/fifo.reg";
    VCCBS_SCENARIO_CHECK(mkfifo(ini.c_str(), 0600) == 0 && mkfifo(reg.c_str(), 0600) == 0);
    wchar out[16] = {};
    VCCBS_SCENARIO_CHECK(iniReadString(widen("Version"), widen("Major"), widen("d"), out, 16, widen(ini)) ==
                         1);
    VCCBS_SCENARIO_CHECK(narrow(out) == "d");
    VCCBS_SCENARIO_CHECK(iniReadInt(widen("Version"), widen("Major"), 7, widen(ini)) == 7u);
    const std::string module = dir + "/vccsdk.so";
    VCCBS_SCENARIO_CHECK(mkfifo(module.c_str(), 0600) == 0);
    ModuleHandle loaded = nullptr;
    VCCBS_SCENARIO_CHECK(loadModule(widen(module), loaded).code() == kErrorAccessDenied && !loaded);
    VCCBS_SCENARIO_CHECK(loadModule(module, loaded).code() == kErrorAccessDenied && !loaded);
    for (const std::string& location : {reg, dir}) {
        vccbs_test::setEnv("VCCBS_REGISTRY", location);
        RegKey key = nullptr;
        VCCBS_SCENARIO_CHECK(regOpenKey(regCurrentUser(), widen("Software"), kRegRead, &key).code() ==
                             kErrorFileNotFound);
    }
    return 0;
}

TEST(IniFifo, FifoInPlaceOfAFileIsRefusedWithoutWaiting) {
    vccbs_test::ScenarioOptions options;
    options.timeoutSeconds = 20;
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("fifoInsteadOfFiles", options);
    EXPECT_TRUE(r.ok()) << r.describe();
}
#endif

#if !defined(_WIN32)
// In the child: args are file sizes; for each, a sparse setup.cfg of that size
// that starts with a section and a key; prints what the key reads as.
VCCBS_SCENARIO(iniOfSize) {
    const std::string path = vccbs_test::scenarioFolder() + "/setup.cfg";
    for (const std::string& size : vccbs_test::scenarioArgs()) {
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(path, "[S]\r\nk=v\r\n"));
        VCCBS_SCENARIO_CHECK(::truncate(path.c_str(), static_cast<off_t>(std::stoll(size))) == 0);
        wchar out[16] = {};
        iniReadString(widen("S"), widen("k"), widen("default"), out, 16, widen(path));
        std::printf("%s\n", narrow(out).c_str());
    }
    return 0;
}

// What is read whole is bounded by its size before a byte is read: up to 16 MiB
// the file is read, beyond it the read gives the default and one line (a sparse
// file of a terabyte was read into memory, and made std::bad_alloc).
TEST(IniSize, AFileBeyondTheBoundIsNotReadAndSaysSo) {
    vccbs_test::ScenarioOptions options;
    options.args = {std::to_string(16 << 20), std::to_string((16 << 20) + 1), std::to_string(1LL << 40)};
    options.timeoutSeconds = 30;
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("iniOfSize", options);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.out, "v\ndefault\ndefault\n");
    EXPECT_NE(r.err.find("setup.cfg is larger than 16 MiB (16777217 bytes): not read\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("setup.cfg is larger than 16 MiB (1099511627776 bytes): not read\n"), std::string::npos)
        << r.err;
}
#endif

TEST(PathExists, AcceptsFilesAndFolders) {
    vccbs_test::TempDir dir("vccbs-exists");
    ASSERT_TRUE(vccbs_test::writeFile(dir.file("f.txt"), "x"));
    EXPECT_TRUE(pathExists(widen(dir.path())));
    EXPECT_TRUE(pathExists(widen(dir.file("f.txt"))));
    EXPECT_FALSE(pathExists(widen(dir.file("g.txt"))));
    EXPECT_FALSE(pathExists(wstring()));
}
