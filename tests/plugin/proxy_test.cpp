// The plugin-configuration proxy end to end: a real fixture module laid out in
// an installation (or the user's plugin pool), found through the registry or
// its default place, checked, loaded and asked; every case runs in a child
// process, since the proxy lives once per process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crypt/base64.h"
#include "crypt/cbc_cipher.h"
#include "crypt/md5.h"
#include "crypt/rsa_sign.h"
#include "crypt/settings.h"
#include "module_folder.h"
#include "platform/module.h"
#include "plugin/plugin_check.h"
#include "plugin/plugin_config_proxy.h"
#include "strings/convert.h"
#include "support/debug_capture.h"
#include "support/registry_helper.h"
#include "support/scenario.h"

using vccbs::platform::wstring;
using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

using namespace vccbs_test::plugin;

// In the child: the installation is <dir>/suite/raruvu6; args: the registry's
// dllPath folder (relative to <dir>, "-" none, "!" undecryptable), iniVersion,
// tovraVersion ("-" none), the number of queries. Prints each answer on a line,
// then the code of the proxy's load result as "reason N", then "--", then the log.
VCCBS_SCENARIO(proxyQuery) {
    const std::string dir = vccbs_test::scenarioFolder();
    const auto& args = vccbs_test::scenarioArgs();
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey log(RegHive::CurrentUser, kPluginMgr);
    vccbs_test::ScopedRegistryKey entry(RegHive::CurrentUser, kEntry);
    auto set = [](const char* key, const char* name, const std::string& value) {
        return vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, name,
                                            RegValue::string(value));
    };
    VCCBS_SCENARIO_CHECK(set(kCommon, "InstallRoot", vccbs_test::joinPath(dir, "suite")));
    VCCBS_SCENARIO_CHECK(set(kPluginMgr, "logEnable", "true"));
    if (args.at(0) == "!") {
        VCCBS_SCENARIO_CHECK(set(kEntry, "dllPath", "bm90IGEgY2lwaGVydGV4dA=="));
    } else if (args.at(0) != "-") {
        const std::string folder = vccbs_test::joinPath(dir, args.at(0)) + vccbs::platform::pathSeparator();
        VCCBS_SCENARIO_CHECK(set(kEntry, "dllPath", encryptedFolder(folder)));
    }
    if (args.at(1) != "-") VCCBS_SCENARIO_CHECK(set(kEntry, "iniVersion", args.at(1)));
    if (args.at(2) != "-") VCCBS_SCENARIO_CHECK(set(kEntry, "tovraVersion", args.at(2)));
    const int queries = std::stoi(args.at(3));
    std::string answers, text;
    {
        vccbs_test::DebugOutputCapture capture;
        for (int i = 0; i < queries; ++i) {
            answers += narrow(vccbs::getPluginPath("demo", "vccsdk", true)) + "\n";
            std::fflush(stdout);
        }
        text = capture.text();
    }
    const vccbs::KResult reason = vccbs::pluginConfigProxy()->loadResult();
    std::printf("%sreason %u\n--\n%s", answers.c_str(), static_cast<unsigned>(reason.code()), text.c_str());
    return 0;
}

// In the child: the module placed in the user's plugin pool (on Linux the
// roaming application-data folder is <dir>/appdata through the registry's shell
// folders; under Wine the prefix's own), registered in "dllPath", and asked once.
// args: the "Architecture" value, the product name the base configuration module
// of the installation gives ("-": no module). Prints the pool folder, then the answer.
VCCBS_SCENARIO(poolQuery) {
    const std::string dir = vccbs_test::scenarioFolder();
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey entry(RegHive::CurrentUser, kEntry);
    auto set = [](const char* key, const char* name, const std::string& value) {
        return vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, key, name,
                                            RegValue::string(value));
    };
#if !defined(_WIN32)
    VCCBS_SCENARIO_CHECK(set("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                             "AppData", vccbs_test::joinPath(dir, "appdata")));
#endif
    VCCBS_SCENARIO_CHECK(set(kCommon, "InstallRoot", vccbs_test::joinPath(dir, "suite")));
    VCCBS_SCENARIO_CHECK(set(kCommon, "Architecture", vccbs_test::scenarioArgs().at(0)));
    const std::string product = vccbs_test::scenarioArgs().at(1);
    if (product != "-") {
        const std::string install = vccbs_test::joinPath(dir, "suite/raruvu6");
        const std::string module = std::string("vbaseconfigcenter64") + vccbs::platform::moduleSuffix();
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(
            vccbs_test::joinPath(install, module),
            vccbs_test::readFile(vccbs_test::joinPath(VCCBS_BASECFG_FIXTURE_DIR, module))));
        VCCBS_SCENARIO_CHECK(
            vccbs_test::writeFile(vccbs_test::joinPath(install, "basecfg.txt"),
                                  "value PluginPlatformProductName value " + product + "\n"));
    }
    const std::string pool = narrow(vccbs::pluginPoolFolder());
    VCCBS_SCENARIO_CHECK(!pool.empty());
    VCCBS_SCENARIO_CHECK(writeModuleFolder(pool, answering("/from/pool")));
    VCCBS_SCENARIO_CHECK(set(kEntry, "dllPath", encryptedFolder(pool + vccbs::platform::pathSeparator())));
    const std::string answer = narrow(vccbs::getPluginPath("demo", "vccsdk", true));
    std::remove(vccbs_test::joinPath(pool, moduleName()).c_str());
    std::remove(vccbs_test::joinPath(pool, "md5.ini").c_str());
    std::printf("%s\n%s\n", pool.c_str(), answer.c_str());
    return 0;
}

struct Outcome {
    std::vector<std::string> answers;
    std::string reason;  // the code of the proxy's load result
    std::string log;     // the debug output
    std::string traced;  // what the module printed (its "trace" lines)
};

Outcome query(const vccbs_test::TempDir& temp, const std::vector<std::string>& args) {
    vccbs_test::ScenarioOptions options;
    options.folder = temp.path();
    options.args = args;
    const auto result = vccbs_test::runScenario("proxyQuery", options);
    EXPECT_TRUE(result.ok()) << result.describe();
    Outcome outcome;
    const std::size_t split = result.out.find("--\n");
    std::string head = result.out.substr(0, split);
    outcome.log = split == std::string::npos ? std::string() : result.out.substr(split + 3);
    // The module's trace lines and the answers share standard output: answers are paths or empty.
    std::size_t start = 0;
    while (start < head.size()) {
        const std::size_t end = head.find('\n', start);
        const std::string line = head.substr(start, end - start);
        if (line == "dcUninit" || line.rfind("getPlugin", 0) == 0 || line.rfind("releaseString", 0) == 0)
            outcome.traced += line + "\n";
        else if (line.rfind("reason ", 0) == 0)
            outcome.reason = line.substr(7);
        else
            outcome.answers.push_back(line);
        start = end == std::string::npos ? head.size() : end + 1;
    }
    return outcome;
}

std::string defaultFolder(const vccbs_test::TempDir& temp) {
    return temp.file("suite/raruvu6/addons/vpluginconfigcenter");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(PluginProxy, WithoutARegistryEntryTheDefaultPlaceIsCheckedLoadedAndAsked) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    vccbs_test::TempDir temp;
    ModuleFolder m;
    m.script = "path demo vccsdk /the/sdk/folder\n";
    layOut(defaultFolder(temp), m);
    const Outcome o = query(temp, {"-", "-", "-", "2"});
    EXPECT_EQ(o.answers, (std::vector<std::string>{"/the/sdk/folder", "/the/sdk/folder"})) << o.log;
    EXPECT_EQ(o.reason, "0");
    const std::string defaultPath = vccbs_test::joinPath(defaultFolder(temp), moduleName());
    const std::string expectedStart =
        std::string(kPrefix) + "needLoad, regKey dllPath is " + kPrefix +
        "checkPathValidity, dllPath is empty.\n" + kPrefix +
        "ensureDllPath, ready to load dll, m_dllPath:" + defaultPath + "\n" + kPrefix +
        "resetFuncPointer, ensure need to reload dll, so reset old function pointer.\n";
    EXPECT_EQ(o.log.substr(0, expectedStart.size()), expectedStart) << o.log;
    // The second query: the module is loaded, iniVersion empty, the default path unchanged.
    EXPECT_TRUE(
        contains(o.log, std::string(kPrefix) + "needLoad, regKey iniVersion is " + kPrefix +
                            "needLoad, regKey iniVersion is empty, but dllPath doesn't change, so no need "
                            "to reload dll.\n"))
        << o.log;
}

TEST(PluginProxy, ARegistryLocationOutsideTheTrustedPlacesFallsBackToTheDefault) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    vccbs_test::TempDir temp;
    const ModuleFolder outside = answering("/from/outside");
    layOut(temp.file("outside"), outside);
    layOut(defaultFolder(temp), answering("/from/default"));
    Outcome o = query(temp, {"outside", "-", "-", "1"});
    EXPECT_EQ(o.answers, (std::vector<std::string>{"/from/default"})) << o.log;
    EXPECT_TRUE(contains(
        o.log, "checkPathValidity, dllPath:" + vccbs_test::joinPath(temp.file("outside"), moduleName()) +
                   " is not safe.\n"))
        << o.log;

    // With no module at the default place either (no installation), nothing is loaded.
    vccbs_test::TempDir bare;
    layOut(bare.file("outside"), outside);
    o = query(bare, {"outside", "-", "-", "1"});
    EXPECT_EQ(o.answers, (std::vector<std::string>{""})) << o.log;
    EXPECT_TRUE(contains(
        o.log,
        std::string(kPrefix) + "ensureInit, m_dllPath checkPathValidity return false, so no load dll.\n"))
        << o.log;
    // No installation either, so the default place is no path at all.
    EXPECT_EQ(o.reason, std::to_string(vccbs::platform::kErrorInvalidParameter));
}

TEST(PluginProxy, ARegistryLocationInTheInstallationIsUsedAndAnUndecryptableOneIsIgnored) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    vccbs_test::TempDir temp;
    layOut(temp.file("suite/raruvu6/plugins/cfg"), answering("/from/registered"));
    layOut(defaultFolder(temp), answering("/from/default"));
    Outcome o = query(temp, {"suite/raruvu6/plugins/cfg", "-", "-", "1"});
    EXPECT_EQ(o.answers, (std::vector<std::string>{"/from/registered"})) << o.log;
    o = query(temp, {"!", "-", "-", "1"});
    EXPECT_EQ(o.answers, (std::vector<std::string>{"/from/default"})) << o.log;
    EXPECT_TRUE(contains(o.log, std::string(kPrefix) + "needLoad, regKey dllPath is " + kPrefix +
                                    "checkPathValidity, dllPath is empty.\n"))
        << o.log;
}

TEST(PluginProxy, AModuleInTheUsersPluginPoolIsTrusted) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    struct Case {
        const char* architecture;
        const char* product;  // of the base configuration module; "-": none
        const char* folder;   // below Quarnel
    } cases[] = {
        {"x64", "-", "tovra/addons/pool/win-x64"},
        {"x86", "-", "tovra/addons/pool/win-i386"},
        {"X64", "-", "tovra/addons/pool/win-i386"},  // exactly "x64"
        {"x64", "writer", "writer/addons/pool/win-x64"},
    };
    for (const Case& c : cases) {
        vccbs_test::TempDir temp;
        ASSERT_TRUE(vccbs_test::makeDirectory(temp.file("suite/raruvu6")));
        vccbs_test::ScenarioOptions options;
        options.folder = temp.path();
        options.args = {c.architecture, c.product};
        const auto result = vccbs_test::runScenario("poolQuery", options);
        ASSERT_TRUE(result.ok()) << result.describe();
        const std::string tail = vccbs_test::joinPath("Quarnel", c.folder) + "\n/from/pool\n";
        ASSERT_GE(result.out.size(), tail.size()) << result.out;
        EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
#if !defined(_WIN32)
        EXPECT_EQ(result.out.rfind(temp.file("appdata"), 0), 0u) << result.out;
#endif
    }
}

// Each refusal keeps its reason: the digest differs, no list, a list whose
// signature no longer verifies.
TEST(PluginProxy, AModuleWithAWrongDigestOrAnUnsignedListIsNeverLoaded) {
    const struct {
        std::string which;
        std::uint32_t code;
    } cases[] = {
        {"wrong digest", vccbs::platform::kTrustBadDigest},
        {"unsigned", vccbs::platform::kErrorFileNotFound},  // no list beside the module
        {"changed after signing", vccbs::platform::kBadSignature},
    };
    for (const auto& c : cases) {
        const std::string& which = c.which;
        vccbs_test::TempDir temp;
        ModuleFolder m;
        m.script = "path * * /must/not/answer\ntrace\n";
        m.wrongDigest = which == "wrong digest";
        m.signedList = which != "unsigned";  // "unsigned": a list without a signature
        m.changedAfterSigning = which == "changed after signing";
        layOut(defaultFolder(temp), m);
        const Outcome o = query(temp, {"-", "-", "-", "1"});
        EXPECT_EQ(o.answers, (std::vector<std::string>{""})) << which << "\n" << o.log;
        EXPECT_EQ(o.traced, "") << which;
        EXPECT_TRUE(contains(o.log, "is not valid.\n")) << which << "\n" << o.log;
#if defined(VCCBS_TEST_SIGNING_KEYS)
        EXPECT_EQ(o.reason, std::to_string(c.code)) << which;
#endif
    }
}

// A file the signed list accepts but that is no module passes the checks and
// is refused by the loader: the reason is the load's, not the digest's.
TEST(PluginProxy, AListedFileThatIsNoModuleIsRefusedByTheLoader) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    vccbs_test::TempDir temp;
    ModuleFolder m;
    m.bytes = "text in the module's place, listed with its digest";
    layOut(defaultFolder(temp), m);
    const Outcome o = query(temp, {"-", "-", "-", "1"});
    EXPECT_EQ(o.answers, (std::vector<std::string>{""})) << o.log;
    EXPECT_FALSE(contains(o.log, "is not valid.\n")) << o.log;
    EXPECT_TRUE(contains(o.log, std::string(kPrefix) + "loadDll, dll is load failed.\n")) << o.log;
    EXPECT_EQ(o.reason, std::to_string(vccbs::platform::kErrorBadExeFormat)) << o.log;
}

TEST(PluginProxy, MissingExportsNullPathsAndAChangedProductVersion) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    {
        vccbs_test::TempDir temp;
        ModuleFolder m;
        m.variant = "nopath";
        layOut(defaultFolder(temp), m);
        const Outcome o = query(temp, {"-", "-", "-", "2"});
        EXPECT_EQ(o.answers, (std::vector<std::string>{"", ""}));
        const std::string failed = std::string(kPrefix) + "getPluginPath, load interface failed.\n";
        EXPECT_TRUE(contains(o.log, failed) && o.log.find(failed) != o.log.rfind(failed)) << o.log;
    }
    {
        vccbs_test::TempDir temp;
        ModuleFolder m;
        m.script = "path * * <null>\ntrace\n";
        layOut(defaultFolder(temp), m);
        const Outcome o = query(temp, {"-", "-", "-", "1"});
        EXPECT_EQ(o.answers, (std::vector<std::string>{""}));
        EXPECT_EQ(o.traced, "getPluginPath\n") << "a null path is not given back";
    }
    {
        // The module's version equals iniVersion, the product version (0.0.0.0
        // without setup.cfg) differs from tovraVersion: each query after the load
        // calls dcUninit once and is still answered by the same module.
        vccbs_test::TempDir temp;
        ModuleFolder m;
        m.script = "version 7\npath * * /answer\ntrace\n";
        layOut(defaultFolder(temp), m);
        const Outcome o = query(temp, {"-", "7", "1.2.3.4", "3"});
        EXPECT_EQ(o.answers, (std::vector<std::string>{"/answer", "/answer", "/answer"})) << o.log;
        std::size_t uninit = 0;
        for (std::size_t at = o.traced.find("dcUninit"); at != std::string::npos;
             at = o.traced.find("dcUninit", at + 1))
            ++uninit;
        EXPECT_EQ(uninit, 2u) << o.traced;
        EXPECT_TRUE(
            contains(o.log, std::string(kPrefix) +
                                "needLoad, regKey iniVersion is the same, but tovraVersion is different, so "
                                "need to reload dll.\n"))
            << o.log;
        EXPECT_FALSE(contains(o.traced, "releaseString foreign")) << o.traced;
    }
}

// In a terminal process (the marker module beside the host executable) a
// loaded module is asked each query without any other step: no version, no
// "dcUninit", though the versions would call for both elsewhere.
TEST(PluginProxy, InATerminalProcessEachQueryLogsTheTerminalMessageAndIsForwarded) {
    VCCBS_SKIP_WITHOUT_TEST_SIGNING_KEYS();
    const std::string exe = narrow(vccbs::platform::hostExecutablePathW());
    const std::string marker = vccbs_test::joinPath(exe.substr(0, exe.find_last_of("\\/")),
                                                    std::string("vodoriz") + vccbs::platform::moduleSuffix());
    ASSERT_TRUE(vccbs_test::writeFile(marker, "marker"));
    vccbs_test::TempDir temp;
    ModuleFolder m;
    m.script = "version 7\npath * * /answer\ntrace\n";
    layOut(defaultFolder(temp), m);
    const Outcome o = query(temp, {"-", "7", "1.2.3.4", "3"});
    std::remove(marker.c_str());
    EXPECT_EQ(o.answers, (std::vector<std::string>{"/answer", "/answer", "/answer"})) << o.log;
    EXPECT_EQ(o.traced,
              "getPluginPath\nreleaseString\ngetPluginPath\nreleaseString\ngetPluginPath\nreleaseString\n");
    // The load, then for each later query the terminal message alone.
    const std::string terminal =
        std::string(kPrefix) +
        "needLoad, current process belongs to tovra terminal, no need to reload dll.\n";
    const std::size_t first = o.log.find(terminal);
    ASSERT_NE(first, std::string::npos) << o.log;
    EXPECT_EQ(o.log.substr(first), terminal + terminal) << o.log;
    EXPECT_FALSE(contains(o.log, "iniVersion")) << o.log;
}

#if !defined(_WIN32)
// The "dllPath" form pinned by a tool that shares no code with the project:
// openssl's AES-128-CBC and base64, with the key and IV of this build.
TEST(PluginDllPath, AValueMadeByOpensslDecryptsToItsFolder) {
    std::string key, iv;
    for (unsigned char c : vccbs::settingValue(vccbs::Setting::pluginPathKey)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        key += hex;
    }
    for (unsigned char c : vccbs::settingValue(vccbs::Setting::pluginPathIv)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        iv += hex;
    }
    const std::string folder = "/opt/suite/plugins/配置/";
    const std::string command =
        "printf '%s' '" + folder + "' | openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " | base64 -w0";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string value;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) value.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << command;
    ASSERT_FALSE(value.empty());
    const vccbs::WideString wide = vccbs::utf8ToWide(value.data(), static_cast<std::ptrdiff_t>(value.size()));
    EXPECT_EQ(narrow(vccbs::decryptDllPath(wstring(wide.c_str(), wide.size()))), folder);
    EXPECT_EQ(encryptedFolder(folder), value) << "the tests' own encryption agrees with openssl";
    // Cut or changed, it decrypts to nothing.
    const vccbs::WideString cut =
        vccbs::utf8ToWide(value.data(), static_cast<std::ptrdiff_t>(value.size() - 8));
    EXPECT_EQ(narrow(vccbs::decryptDllPath(wstring(cut.c_str(), cut.size()))), "");
    EXPECT_EQ(narrow(vccbs::decryptDllPath(VCCBS_W("not base64 at all"))), "");
    EXPECT_EQ(narrow(vccbs::decryptDllPath(wstring())), "");
}
#endif
