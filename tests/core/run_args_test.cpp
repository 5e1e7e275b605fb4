#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/run_args.h"
#include "core/table_names.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// The role is the file name up to its last dot, except that one exact lower-case name maps to
// "lumo". The suffix flag decides what a file name without a dot gives: an empty role when
// suffixes are expected, the whole name otherwise.
TEST(ProcessRole, FromExecutablePath) {
    struct Case {
        const char* path;
        char separator;
        bool suffix;
        const char* role;
    } cases[] = {
        {"C:\\suite\\tovracloudsvr.exe", '\\', true, "lumo"},
        {"C:\\suite\\TovraCloudSvr.exe", '\\', true, "TovraCloudSvr"},  // case-sensitive
        {"C:\\suite\\wps.exe", '\\', true, "wps"},
        {"C:\\suite\\my.host.exe", '\\', true, "my.host"},  // first dot kept
        {"C:\\a.b\\host", '\\', true, ""},                  // the dot is in a folder
        {"C:\\suite\\.exe", '\\', true, ""},
        {"host.exe", '\\', true, "host"},
        {"", '\\', true, ""},
        // Executables without suffixes: only the file name counts.
        {"/opt/a.b/host", '/', false, "host"},
        {"/opt/suite/tovracloudsvr", '/', false, "lumo"},
        {"/opt/suite/run.sh", '/', false, "run"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vccbs::roleFromExecutablePath(c.path, c.separator, c.suffix), c.role) << c.path;
    }
}

// Widens unit by unit, which is right for ASCII only; characters beyond it are appended by number
// in the tests.
vccbs::platform::wstring w(const char* ascii) {
    vccbs::platform::wstring out;
    for (const char* p = ascii; *p; ++p) out += static_cast<qn_utf16_char>(*p);
    return out;
}

TEST(SdkModulePath, PluginAnswerOrHostFolder) {
    const std::string sep(1, vccbs::platform::pathSeparator());
    const std::string suffix = vccbs::platform::moduleSuffix();
    const std::string host = "root" + sep + "suite" + sep + "host";
    EXPECT_EQ(vccbs::sdkPathFrom(w(""), w(host.c_str())),
              "root" + sep + "suite" + sep + "addons" + sep + "vccsdk" + sep + "vccsdk" + suffix);
    EXPECT_EQ(vccbs::sdkPathFrom(w("D"), w(host.c_str())), "D" + sep + "vccsdk" + suffix);
    // No host folder (its path could not be read whole), or a path without a
    // folder: no module path, never one that starts at the root.
    EXPECT_EQ(vccbs::sdkPathFrom(w(""), w("")), "");
    EXPECT_EQ(vccbs::sdkPathFrom(w(""), w("host")), "");
    // The real one is beside this test executable.
    EXPECT_EQ(vccbs::sdkModulePath(),
              vccbs::hostDirectory() + sep + "addons" + sep + "vccsdk" + sep + "vccsdk" + suffix);
    EXPECT_FALSE(vccbs::processRole().empty());
}

// A folder that the active code page cannot spell exactly is not loaded.
TEST(SdkModulePath, NoBestFitConversion) {
#if !defined(_WIN32)
    setenv("VCCBS_ACP", "1252", 1);
#endif
    if (vccbs::platform::activeCodePage() != 1252) GTEST_SKIP() << "needs the active code page 1252";
    vccbs::platform::wstring folder = w("C:\\plug");
    folder += static_cast<qn_utf16_char>(0x4E2D);  // no equivalent in 1252
    vccbs::platform::wstring latin = w("C:\\caf");
    latin += static_cast<qn_utf16_char>(0xE9);  // in 1252
    // Starts as true, so the false below must come from the call; the later call for the Latin
    // folder must in turn set it back to true.
    bool exact = true;
    vccbs::acpExact(folder, &exact);
    EXPECT_FALSE(exact);
    // An inexact folder gives an empty path, not one with a substituted character that could name
    // another folder.
    EXPECT_EQ(vccbs::sdkPathFrom(folder, w("")), "");
    const char sep[2] = {vccbs::platform::pathSeparator(), 0};
    EXPECT_EQ(vccbs::sdkPathFrom(w(""), folder + w(sep) + w("host.exe")), "");
    vccbs::acpExact(latin, &exact);
    EXPECT_TRUE(exact);
    EXPECT_FALSE(vccbs::sdkPathFrom(latin, w("")).empty());
#if !defined(_WIN32)
    // Later tests in this process would otherwise find the variable still set.
    unsetenv("VCCBS_ACP");
#endif
}

TEST(RunArgs, EveryNameHasNoValue) {
    vccbs::VCCBasicRunArgs args;
    for (const char* name : {"", "appName", "userId"}) {
        const CCRunArgValue v = args.get(name);
        EXPECT_EQ(v.type, 0u) << name;
        EXPECT_EQ(v.payload.raw, 0u) << name;
    }
    EXPECT_EQ(args.get(nullptr).type, 0u);
}

// The "knc_" prefix is added only to a non-empty name, and "maintable" stands in only for type 0.
// Types without a rule of their own, such as 7 and -1, return the name unchanged.
TEST(TableNames, FromTypeAndName) {
    struct Case {
        int type;
        const char* name;
        const char* table;
    } cases[] = {
        {0, "", "maintable"}, {0, "N", "N"},  {1, "N", "knc_N"},   {1, "", ""}, {2, "N", "N"},
        {7, "", ""},          {-1, "N", "N"}, {2, "", "factory_"},  // nothing stored for the factory version
                                                                    // here
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(vccbs::tableNameFor(c.type, c.name).c_str(), c.table) << c.type << " " << c.name;
        // New for each row, so text left from the row before cannot make the view match.
        qn_mutable_string storage;
        EXPECT_EQ(vccbs::tableNameView(c.type, c.name, storage), std::string_view(c.table))
            << c.type << " " << c.name;
    }
}

}  // namespace

// The second place of the module: <library's folder>/vccbs/addons/vccsdk/, only
// where the platform names the library's folder (Linux, not Windows).
TEST(SdkModulePath, SecondPlaceIsBesideTheLibrary) {
    const std::string sep(1, vccbs::platform::pathSeparator());
    const std::string suffix = vccbs::platform::moduleSuffix();
    EXPECT_EQ(vccbs::installedSdkPathFrom(w("lib")),
              "lib" + sep + "addons" + sep + "vccsdk" + sep + "vccsdk" + suffix);
    EXPECT_EQ(vccbs::installedSdkPathFrom(w("")), "");
    const vccbs::platform::wstring folder = vccbs::platform::libraryModuleFolder();
#if defined(_WIN32)
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(vccbs::installedSdkModulePath(), "");
#else
    // This test links the library's code statically: its own file is this executable.
    EXPECT_FALSE(folder.empty());
    const std::string host = vccbs::hostDirectory();
    EXPECT_EQ(vccbs::installedSdkModulePath(),
              host + sep + "vccbs" + sep + "addons" + sep + "vccsdk" + sep + "vccsdk" + suffix);
#endif
}
