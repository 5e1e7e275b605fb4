// Functional switches end to end, through the exported functions only: the real
// library, the reference store module beside the executable, and an installation
// in the child's folder whose product files were written by openssl, base64 and
// tr (make_fixtures.sh). A switch the factory table does not hold is answered
// from oem.ini, then product.dat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vccbs/vccbs.h>

#include "support/registry_helper.h"
#include "support/scenario.h"
#include "support/text_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using vccbs_test::RegHive;
using vccbs_test::RegValue;
using vccbs_test::RegView;

namespace {

using vccbs_test::kModuleSuffix;
using vccbs_test::kSep;
const char kCommon[] = "Software\\Quarnel\\Rerezu\\6.0\\Common";
const char kSdkSwitch[] = "Software\\quarnel\\Rerezu\\6.0\\plugins\\vconfigcentersdk";

std::string fixture(const std::string& name) {
    return vccbs_test::executableFolder() + kSep + ".." + kSep + "product_test" + kSep + "product-fixtures" +
           kSep + name;
}

std::string text(const vccbs::string& s) { return std::string(s.data(), s.size()); }
std::string lookUp(const char* name) {
    return text(vccbs::functionalConfig(name, vccbs::BSFunctionalOptions()));
}
bool lookUpBool(const char* name) { return vccbs::functionalConfigBool(name, vccbs::BSFunctionalOptions()); }

// Lays out the installation: args are the oem.ini fixture ("-" none), the base
// module's lines ("-" no module), "disablecustomconfigure" ("-" unset) and
// whether the registry switches the service off ("off").
int layOut(const std::vector<std::string>& a) {
    for (const char* key : {kCommon, kSdkSwitch})  // under Wine the registry is shared
        vccbs_test::deleteRegistryKey(RegHive::CurrentUser, RegView::Native, key);
    const std::string root = vccbs_test::scenarioFolder() + kSep + "suite";
    const std::string install = root + kSep + "raruvu6";
    const std::string cfgs = install + kSep + "cfgs";
    VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kCommon,
                                                      "InstallRoot", RegValue::string(root)));
    VCCBS_SCENARIO_CHECK(
        vccbs_test::writeFile(cfgs + kSep + "product.dat", vccbs_test::readFile(fixture("product.dat"))));
    VCCBS_SCENARIO_CHECK(
        vccbs_test::writeFile(cfgs + kSep + "setup.cfg",
                              "[Version]\r\nMajorVersion=12\r\nVersion=7\r\n[Info]\r\nBuildId=b100\r\n"));
    if (a.at(0) != "-")
        VCCBS_SCENARIO_CHECK(
            vccbs_test::writeFile(cfgs + kSep + "oem.ini", vccbs_test::readFile(fixture(a[0]))));
    if (a.at(1) != "-") {
        const std::string module =
            std::string(VCCBS_BASECFG_FIXTURE_DIR) + kSep + "vbaseconfigcenter64" + kModuleSuffix;
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(install + kSep + "vbaseconfigcenter64" + kModuleSuffix,
                                                   vccbs_test::readFile(module)));
        std::string lines = a[1];
        for (char& c : lines)
            if (c == ';') c = '\n';
        VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(install + kSep + "basecfg.txt", lines + "\n"));
    }
    if (a.at(2) != "-")
        VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kCommon,
                                                          "disablecustomconfigure", RegValue::string(a[2])));
    if (a.at(3) == "off")
        VCCBS_SCENARIO_CHECK(vccbs_test::setRegistryValue(RegHive::CurrentUser, RegView::Native, kSdkSwitch,
                                                          "isSwitchNewSdk", RegValue::string("false")));
    return 0;
}

}  // namespace

// oem.ini is used: it comes first, under the lower-cased name first, quotes go.
VCCBS_SCENARIO(oemUsed) {
    if (int rc = layOut(vccbs_test::scenarioArgs())) return rc;
    VCCBS_SCENARIO_CHECK(lookUp("MixedCase") == "oem-lower");
    VCCBS_SCENARIO_CHECK(lookUp("OnlyUnchanged") == "oem-unchanged-only");
    VCCBS_SCENARIO_CHECK(lookUp("OemWins") == "oem");
    VCCBS_SCENARIO_CHECK(lookUp("Quoted") == "on");
    VCCBS_SCENARIO_CHECK(lookUp("Alpha") == "product-alpha");
    VCCBS_SCENARIO_CHECK(lookUp("Missing") == "");
    VCCBS_SCENARIO_CHECK(!lookUpBool("Flag"));  // oem.ini's "false" (quoted) hides product.dat's true
    VCCBS_SCENARIO_CHECK(!lookUpBool("Missing"));
    return 0;
}

// oem.ini is ignored: product.dat answers, with its quotes.
VCCBS_SCENARIO(oemIgnored) {
    if (int rc = layOut(vccbs_test::scenarioArgs())) return rc;
    VCCBS_SCENARIO_CHECK(lookUp("MixedCase") == "product-mixed");
    VCCBS_SCENARIO_CHECK(lookUp("OnlyUnchanged") == "");
    VCCBS_SCENARIO_CHECK(lookUp("OemWins") == "product");
    VCCBS_SCENARIO_CHECK(lookUp("Quoted") == "\"on\"");
    VCCBS_SCENARIO_CHECK(lookUpBool("Flag"));
    VCCBS_SCENARIO_CHECK(lookUp("Missing") == "");
    return 0;
}

// The answer is converted to the active code page (UTF-8 on Linux, 1252 under Wine).
VCCBS_SCENARIO(answerInActiveCodePage) {
    if (int rc = layOut(vccbs_test::scenarioArgs())) return rc;
#if defined(_WIN32)
    VCCBS_SCENARIO_CHECK(GetACP() == 1252);
    VCCBS_SCENARIO_CHECK(lookUp("Umlaut") ==
                         "Gr\xFC\xDF"
                         "e");
#else
    VCCBS_SCENARIO_CHECK(lookUp("Umlaut") ==
                         "Gr\xC3\xBC\xC3\x9F"
                         "e");
#endif
    return 0;
}

// A switch the factory table holds is answered from there.
VCCBS_SCENARIO(factoryFirst) {
    if (int rc = layOut(vccbs_test::scenarioArgs())) return rc;
    vccbs::BSWriteOptions version;
    version.tableName = "versioninfo";
    VCCBS_SCENARIO_CHECK(vccbs::setValue("virizuvevor/common/factory/versionNumber", "12.0.0.7", version));
    vccbs::BSWriteOptions factory;
    factory.tableType = vccbs::TableFactory;
    VCCBS_SCENARIO_CHECK(vccbs::setValue("OemWins", "factory", factory));
    VCCBS_SCENARIO_CHECK(lookUp("OemWins") == "factory");
    VCCBS_SCENARIO_CHECK(lookUp("MixedCase") == "oem-lower");  // absent from the factory table
    return 0;
}

TEST(Switches, AnsweredFromTheInstallation) {
    struct Case {
        const char* scenario;
        std::vector<std::string> args;  // oem.ini, base module lines, disablecustomconfigure, service
        const char* what;
    };
    const Case cases[] = {
        {"oemUsed", {"oem.ini", "-", "-", "on"}, "checks on (no module), well-formed trailer"},
        {"oemUsed", {"oem-lower-trailer.ini", "support TovraCheckOemSignature off", "-", "on"}, "checks off"},
        {"oemUsed", {"oem.ini", "-", "b101", "off"}, "service off; another build switched off"},
        {"oemIgnored", {"oem-lower-trailer.ini", "-", "-", "on"}, "malformed trailer"},
        {"oemIgnored", {"oem-trailer-newline.ini", "-", "-", "on"}, "a line end after the trailer"},
        {"oemIgnored", {"oem.ini", "-", "b100", "on"}, "switched off for this build"},
        {"oemIgnored",
         {"oem.ini", "support UseVccSdk off", "12.0.0.7", "on"},
         "switched off for this version"},
        {"oemIgnored", {"-", "-", "-", "on"}, "no oem.ini"},
        {"answerInActiveCodePage", {"oem.ini", "-", "-", "on"}, "code page"},
        {"factoryFirst", {"oem.ini", "-", "-", "on"}, "factory table first"},
    };
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey sdk(RegHive::CurrentUser, kSdkSwitch);
    for (const Case& c : cases) {
        vccbs_test::ScenarioOptions options;
        options.args = c.args;
        auto result = vccbs_test::runScenario(c.scenario, options);
        EXPECT_TRUE(result.ok()) << c.scenario << " (" << c.what << "): " << result.describe();
    }
}

#if !defined(_WIN32)
// One of the installation's files is a FIFO: switches are answered from the
// other files at once instead of waiting for a writer, and the answers show that
// the installation was found. POSIX only: Windows has no FIFOs at file paths. In
// a child with a short timeout, so that a reader that blocks fails the test
// instead of hanging. Args: the file made a FIFO, then the answers for OemWins
// (oem.ini's "oem", else product.dat's "product") and Alpha (product.dat only).
VCCBS_SCENARIO(fifoInstallation) {
    const std::vector<std::string> args = vccbs_test::scenarioArgs();
    if (int rc = layOut({"oem.ini", "-", "-", "on"})) return rc;
    const std::string fifo =
        vccbs_test::scenarioFolder() + kSep + "suite" + kSep + "raruvu6" + kSep + "cfgs" + kSep + args.at(0);
    VCCBS_SCENARIO_CHECK(unlink(fifo.c_str()) == 0 && mkfifo(fifo.c_str(), 0600) == 0);
    VCCBS_SCENARIO_CHECK(lookUp("OemWins") == args.at(1));
    VCCBS_SCENARIO_CHECK(lookUp("Alpha") == args.at(2));
    VCCBS_SCENARIO_CHECK(lookUp("Missing") == "");
    return 0;
}

TEST(Switches, AFifoInPlaceOfAnInstallationFileIsNotWaitedOn) {
    const std::vector<std::vector<std::string>> cases = {
        {"oem.ini", "product", "product-alpha"},
        {"product.dat", "oem", ""},
        {"setup.cfg", "oem", "product-alpha"},
    };
    vccbs_test::ScopedRegistryKey common(RegHive::CurrentUser, kCommon);
    vccbs_test::ScopedRegistryKey sdk(RegHive::CurrentUser, kSdkSwitch);
    for (const auto& args : cases) {
        vccbs_test::ScenarioOptions options;
        options.args = args;
        options.timeoutSeconds = 20;
        const auto result = vccbs_test::runScenario("fifoInstallation", options);
        EXPECT_TRUE(result.ok()) << args[0] << ": " << result.describe();
    }
}
#endif
