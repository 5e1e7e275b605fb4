// The files the module reads besides its store: vccsdk.conf beside the module
// and the PEM files of the etcd settings. A FIFO in their place must neither hang
// the process that loads the module nor be taken for a file: each case runs in a
// child with a short timeout, so that a blocking open shows as a timed-out child.
//
// Linux only: FIFOs are POSIX files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include <vccbs/handler.h>

#include "etcd_settings.h"
#include "module_loader.h"
#include "regular_file.h"
#include "support/scenario.h"

namespace {

using vccsdk::SettingsOutcome;

// In the child: resolves etcd settings with the given variable naming the
// scenario folder's "pem" and exits 0 when they are refused with "not a regular
// file" and the variable's name.
VCCBS_SCENARIO(pemSettingRefused) {
    const std::string variable = vccbs_test::scenarioArgs().at(0);
    const std::string pem = vccbs_test::scenarioFolder() + "/pem";
    const std::string pair = vccbs_test::scenarioFolder() + "/pair.pem";
    std::map<std::string, std::string> env{{"VCCSDK_ETCD_ENDPOINTS", "https://127.0.0.1:9"}};
    env[variable] = pem;
    // CERT and KEY come together; the other of the two names a good file.
    if (variable == "VCCSDK_ETCD_CERT") env["VCCSDK_ETCD_KEY"] = pair;
    if (variable == "VCCSDK_ETCD_KEY") env["VCCSDK_ETCD_CERT"] = pair;
    vccsdk::SettingsSources sources;
    sources.environment = [env](const std::string& name) {
        const auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
    };
    sources.userName = [] { return std::string("alice"); };
    vccsdk::EtcdSettings settings;
    std::string error;
    const SettingsOutcome outcome = vccsdk::resolveEtcdSettings(sources, settings, error);
    std::fprintf(stderr, "%s\n", error.c_str());
    VCCBS_SCENARIO_CHECK(outcome == SettingsOutcome::kRefused);
    VCCBS_SCENARIO_CHECK(error.find(variable) != std::string::npos);
    VCCBS_SCENARIO_CHECK(error.find("not a regular file") != std::string::npos);
    return 0;
}

// In the child: a copy of the module in <folder>/addons/vccsdk/, beside the
// vccsdk.conf that the test put there; exit 0 when init refuses the store.
VCCBS_SCENARIO(moduleBesideConf) {
    const std::string folder = vccbs_test::scenarioFolder() + "/addons/vccsdk";
    const std::string copy = folder + "/vccsdk.so";
    VCCBS_SCENARIO_CHECK(vccbs_test::writeFile(copy, vccbs_test::readFile(VCCSDK_MODULE_PATH)));
    vccsdk_test::SdkModule m = vccsdk_test::loadSdkModule(copy);
    VCCBS_SCENARIO_CHECK(m.ok());
    ICCHandler* h = m.create();
    VCCBS_SCENARIO_CHECK(h);
    const bool usable = h->init(nullptr) && h->isUsable();
    m.destroy();
    VCCBS_SCENARIO_CHECK(!usable);
    return 0;
}

vccbs_test::ScenarioOptions shortChild() {
    vccbs_test::ScenarioOptions options;
    options.timeoutSeconds = 10;
    return options;
}

TEST(SettingsFiles, APemSettingNamingAFifoIsRefusedAtOnce) {
    for (const char* variable : {"VCCSDK_ETCD_CACERT", "VCCSDK_ETCD_CERT", "VCCSDK_ETCD_KEY"}) {
        SCOPED_TRACE(variable);
        vccbs_test::TempDir dir("vccsdk-pem-fifo");
        ASSERT_EQ(::mkfifo(dir.file("pem").c_str(), 0600), 0);
        ASSERT_TRUE(vccbs_test::writeFile(dir.file("pair.pem"), "-----BEGIN CERTIFICATE-----\n"));
        vccbs_test::ScenarioOptions options = shortChild();
        options.folder = dir.path();
        options.args = {variable};
        const vccbs_test::ScenarioResult r = vccbs_test::runScenario("pemSettingRefused", options);
        EXPECT_FALSE(r.timedOut) << "the settings check waited on the FIFO";
        EXPECT_TRUE(r.ok()) << r.describe();
    }
}

TEST(SettingsFiles, AConfThatIsAFifoMakesTheStoreUnusableWithOneLine) {
    vccbs_test::TempDir dir("vccsdk-conf-fifo");
    ASSERT_TRUE(vccbs_test::makeDirectory(dir.file("addons/vccsdk")));
    ASSERT_EQ(::mkfifo(dir.file("addons/vccsdk/vccsdk.conf").c_str(), 0644), 0);
    vccbs_test::ScenarioOptions options = shortChild();
    options.folder = dir.path();
    options.unset = {"VCCSDK_ETCD_ENDPOINTS"};
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("moduleBesideConf", options);
    EXPECT_FALSE(r.timedOut) << "loading the module waited on the FIFO";
    EXPECT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(
        r.err.find("vccsdk: etcd settings refused, the store is unusable: vccsdk.conf beside the module "
                   "is not a regular file"),
        std::string::npos)
        << r.describe();
}

// The reader itself: a regular file is read (up to the limit), a missing one and
// the other kinds of file are told apart, and a FIFO is never waited on.
TEST(SettingsFiles, TheReaderTellsFilesApart) {
    vccbs_test::TempDir dir("vccsdk-regular");
    const std::string regular = dir.file("conf");
    ASSERT_TRUE(vccbs_test::writeFile(regular, "ENDPOINTS=http://h:1\n"));
    ASSERT_EQ(::chmod(regular.c_str(), 0640), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(vccbs_test::makeDirectory(dir.file("folder")));
    struct Case {
        std::string path;
        vccsdk::FileRead expected;
    };
    for (const Case& c :
         {Case{regular, vccsdk::FileRead::kRead}, Case{dir.file("fifo"), vccsdk::FileRead::kNotRegular},
          Case{dir.file("folder"), vccsdk::FileRead::kNotRegular},
          Case{"/dev/zero", vccsdk::FileRead::kNotRegular},
          Case{dir.file("missing"), vccsdk::FileRead::kMissing}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(vccsdk::probeRegularFile(c.path), c.expected);
        std::string text = "old";
        bool open = true;
        EXPECT_EQ(vccsdk::readRegularFile(c.path, 8, text, open), c.expected);
        if (c.expected == vccsdk::FileRead::kRead) {
            EXPECT_EQ(text, "ENDPOINT");  // the first 8 bytes
            EXPECT_TRUE(open);            // group may read it
        } else {
            EXPECT_FALSE(open);
        }
    }
}

}  // namespace
