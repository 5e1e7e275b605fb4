// The utility services: the user's registry strings, the log switch and the
// debug-output log, the terminal-process test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/module.h"
#include "plugin/util.h"
#include "support/debug_capture.h"
#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::narrow;
using vccbs_test::RegView;
using vccbs_test::widen;

namespace {

const char kPluginMgr[] = "Software\\quarnel\\Rerezu\\6.0\\common\\PluginMgr";
// A key of its own keeps the test values apart from the settings the plugin code reads, and lets
// the cleanup cover just this key.
const char kTestKey[] = "Software\\quarnel\\Rerezu\\6.0\\vccbs-util-test";

// A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on.
void setLogEnable(const RegValue& value) {
    ASSERT_TRUE(
        vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kPluginMgr, "logEnable", value));
}

// What one pluginLog call writes to the debug output.
std::string logged(const char* text) {
    // The capture has to exist before the log call and be read while it is still alive. The text
    // goes in as an argument to "%s", so a percent sign in it is not taken as a format.
    vccbs_test::DebugOutputCapture capture;
    vccbs::pluginLog("%s", text);
    return capture.text();
}

}  // namespace

TEST(UtilLog, OnlyTheExactTextTrueTurnsLoggingOnAndEachCallReadsItAfresh) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, kPluginMgr);
    struct Case {
        const char* name;
        RegValue value;
        bool on;
    } cases[] = {
        {"true", RegValue::string("true"), true},
        {"True", RegValue::string("True"), false},
        {"1", RegValue::string("1"), false},
        {"true with a blank", RegValue::string("true "), false},
        {"dword 1", RegValue::dword(1), false},
        {"expandable true", RegValue::expandString("true"), false},
        {"true again", RegValue::string("true"), true},
    };
    // One process throughout: a changed value counts at the next call.
    for (const Case& c : cases) {
        setLogEnable(c.value);
        // Checks the switch and the actual output separately, because a log call could disagree
        // with what isLogEnabled answers. The last row turns logging on again after five values
        // that left it off, which shows that an earlier "off" is not kept.
        EXPECT_EQ(vccbs::utilInstance()->isLogEnabled(), c.on) << c.name;
        EXPECT_EQ(logged("line\n"), c.on ? "line\n" : "") << c.name;
    }
    // With the key gone there is no value to read, and that counts as off, even though the last
    // row had just switched logging on.
    ASSERT_TRUE(vccbs_test::deleteRegistryKey(RegHive::CurrentUser, RegView::Native, kPluginMgr));
    EXPECT_FALSE(vccbs::utilInstance()->isLogEnabled());
    EXPECT_EQ(logged("gone\n"), "");
}

TEST(UtilLog, LinesAreWrittenUnchangedAndCutAt259Characters) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, kPluginMgr);
    setLogEnable(RegValue::string("true"));
    EXPECT_EQ(logged("no line end"), "no line end");
    // The longest text that passes whole. The next one has 259 + 7 = 266 characters and loses
    // exactly its last 7, with no mark or line end added where it is cut.
    const std::string fits(259, 'a');
    EXPECT_EQ(logged(fits.c_str()), fits);
    const std::string longer = std::string(259, 'b') + "cut off";
    EXPECT_EQ(logged(longer.c_str()), std::string(259, 'b'));
    {
        // Shows that arguments are formatted before the text is written; the cases above pass a
        // single string through.
        vccbs_test::DebugOutputCapture capture;
        vccbs::pluginLog("KPluginConfigProxy::getPluginPath, version:%d %s.\n", 7, "x");
        EXPECT_EQ(capture.text(), "KPluginConfigProxy::getPluginPath, version:7 x.\n");
    }
}

// The limit counts the terminator: 259 units and a NUL make 260 and fit, while 260 units and a NUL
// make 261 and do not. A value that is too long gives an empty string, not a shortened one. Type 1
// in the raw rows is REG_SZ; these rows store bytes with an inner NUL or without a terminator,
// which the plain string helper is not used for.
TEST(UtilRegistry, ReadsOnlyStringsThatFitThe260UnitBuffer) {
    vccbs_test::ScopedRegistryKey cleanup(RegHive::CurrentUser, kTestKey);
    struct Case {
        const char* name;
        RegValue value;
        std::string expected;
    } cases[] = {
        {"plain", RegValue::string("C:\\suite\\plugin.dll"), "C:\\suite\\plugin.dll"},
        {"empty", RegValue::string(""), ""},
        {"259 units", RegValue::string(std::string(259, 'x')), std::string(259, 'x')},
        {"260 units", RegValue::string(std::string(260, 'x')), ""},
        {"300 units", RegValue::string(std::string(300, 'x')), ""},
        {"cut at NUL", RegValue::raw(1, vccbs_test::utf16leBytes(std::string("ab\0cd", 5))), "ab"},
        {"no terminator", RegValue::raw(1, vccbs_test::utf16leBytes("abc")), "abc"},
        {"expandable", RegValue::expandString("%TEMP%"), ""},
        {"dword", RegValue::dword(5), ""},
        {"binary", RegValue::binary("ab"), ""},
    };
    // The case name is also the value name, so each row has a value of its own and none can read
    // what an earlier row left.
    for (const Case& c : cases) {
        ASSERT_TRUE(
            vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kTestKey, c.name, c.value));
        EXPECT_EQ(narrow(vccbs::readRegString(widen(kTestKey).c_str(), widen(c.name).c_str())), c.expected)
            << c.name;
    }
    // A missing value, a missing key and a null argument give the same empty string as a stored
    // empty one, so callers cannot tell them apart by the result.
    EXPECT_EQ(narrow(vccbs::readRegString(widen(kTestKey).c_str(), VCCBS_W("missing"))), "");
    EXPECT_EQ(narrow(vccbs::readRegString(VCCBS_W("Software\\no\\such\\key"), VCCBS_W("plain"))), "");
    EXPECT_EQ(narrow(vccbs::readRegString(nullptr, VCCBS_W("plain"))), "");
    EXPECT_EQ(narrow(vccbs::readRegString(widen(kTestKey).c_str(), nullptr)), "");
}

// The base class answers without any service behind it: empty text, logging off, digest not
// accepted. The terminal-process answer is the exception and is true, so an implementation that
// forgets to override it reports a terminal process.
TEST(UtilBase, TheInterfaceDefaultsAnswerNoService) {
    vccbs::KUtilImpl base;
    EXPECT_EQ(base.readRegString(VCCBS_W("Software"), VCCBS_W("x")), vccbs::platform::wstring());
    EXPECT_FALSE(base.isLogEnabled());
    EXPECT_TRUE(base.isTerminalProcess());
    EXPECT_FALSE(base.checkDllDigest(VCCBS_W("module")));
    base.log("nothing");  // writes nothing, does not crash
}

// The terminal-process answer is fixed once per process, so each case runs in
// a child of its own; the marker sits beside this test executable.
VCCBS_SCENARIO(terminalProcess) {
    // Any argument other than "yes" means that no terminal process is expected.
    const bool expected = vccbs_test::scenarioArgs().at(0) == "yes";
    VCCBS_SCENARIO_CHECK(vccbs::isTerminalProcess() == expected);
    // The free function and the service object must agree, as callers may use either.
    VCCBS_SCENARIO_CHECK(vccbs::utilInstance()->isTerminalProcess() == expected);
    return 0;
}

TEST(UtilTerminal, AMarkerModuleBesideTheHostMakesATerminalProcessAFolderDoesNot) {
    const std::string exe = narrow(vccbs::platform::hostExecutablePathW());
    const std::string folder = exe.substr(0, exe.find_last_of("\\/"));
    // The platform's module suffix belongs to the name, so the marker is looked for as a module
    // file and not as a bare name.
    const std::string marker =
        vccbs_test::joinPath(folder, std::string("vodoriz") + vccbs::platform::moduleSuffix());
    auto run = [](const char* expected) {
        vccbs_test::ScenarioOptions options;
        options.args = {expected};
        return vccbs_test::runScenario("terminalProcess", options);
    };
    // Clears a marker that an aborted run may have left, which would spoil the first case.
    // Removing a path that does not exist is no error.
    std::filesystem::remove(std::filesystem::u8path(marker));
    auto result = run("no");
    EXPECT_TRUE(result.ok()) << "no marker: " << result.describe();

    ASSERT_TRUE(vccbs_test::writeFile(marker, "marker"));
    result = run("yes");
    // Removed before the result is checked, so that a failure leaves no marker behind. The folder
    // made next also needs this same path to be free.
    std::filesystem::remove(std::filesystem::u8path(marker));
    EXPECT_TRUE(result.ok()) << "marker file: " << result.describe();

    // Same path, but now a folder: being there is not enough, it has to be a file.
    ASSERT_TRUE(vccbs_test::makeDirectory(marker));
    result = run("no");
    std::filesystem::remove(std::filesystem::u8path(marker));
    EXPECT_TRUE(result.ok()) << "marker folder: " << result.describe();
}
