// The device key and the road of a value, end to end: the real library, the
// real reference store module beside this executable, and one child process per
// run of the library (see scenarios.cpp for what each child does).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "integ_util.h"
#include "support/scenario.h"

namespace {

using vccbs_test::ScenarioOptions;
using vccbs_test::ScenarioResult;

// Generating a 4096-bit key takes seconds, more under sanitizers.
const int kDeviceTimeout = 600;

// A store and a key store shared by several child processes in turn.
struct SharedFolders {
    vccbs_test::TempDir dir{"vccbs-integ"};

    std::string database() const { return dir.file("store.db"); }
    std::string keys() const { return dir.file("keys"); }

    ScenarioOptions options() const {
        ScenarioOptions o;
        o.env["VCCSDK_STORE"] = database();
        o.env["VCCBS_KEYSTORE"] = keys();
        o.env["INTEG_SHARED"] = dir.path();
        o.timeoutSeconds = kDeviceTimeout;
        return o;
    }
};

// The child stopped at a check that Wine's key store cannot pass.
bool wineGap(const ScenarioResult& r) {
    return integ::underWine() && r.started && !r.crashed && !r.timedOut && r.exitCode == integ::kWineGapExit;
}

#define INTEG_SKIP_ON_WINE_GAP(result) \
    if (!wineGap(result)) {            \
    } else                             \
        GTEST_SKIP() << "Wine 8 lacks a persisted CNG key (see wine.md): " << (result).err

// The entries of the store that a test wrote (keys under "integ/").
std::vector<integ::Row> testRows(const std::string& database) {
    bool ok = false;
    std::vector<integ::Row> rows;
    for (const integ::Row& row : integ::storeRows(database, &ok))
        if (row.key.compare(0, 6, "integ/") == 0) rows.push_back(row);
    EXPECT_TRUE(ok) << database;
    return rows;
}

class DeviceKey : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_shared.reset(new SharedFolders());
        s_first = ScenarioResult();
        s_firstRan = false;
    }
    static void TearDownTestSuite() { s_shared.reset(); }

    // The first crypt-mode-1 use on the shared store, run once for the tests
    // that need a device key to exist (one key for all of them).
    static const ScenarioResult& firstUse() {
        if (!s_firstRan) {
            s_first = vccbs_test::runScenario("deviceFirstUse", s_shared->options());
            s_firstRan = true;
        }
        return s_first;
    }

    static std::unique_ptr<SharedFolders> s_shared;
    static ScenarioResult s_first;
    static bool s_firstRan;
};

std::unique_ptr<SharedFolders> DeviceKey::s_shared;
ScenarioResult DeviceKey::s_first;
bool DeviceKey::s_firstRan = false;

TEST_F(DeviceKey, NameIsStoredOnFirstUseAndReusedByTheNextProcess) {
    const ScenarioResult& first = firstUse();
    ASSERT_TRUE(first.ok() || wineGap(first)) << first.describe();
    const std::string name = integ::outputField(first.out, "name");
    ASSERT_TRUE(integ::isGuidName(name)) << first.describe();

    // The stored entry, as the store holds it and as the library reads it.
    const ScenarioResult inspected = vccbs_test::runScenario("inspectKeyName", s_shared->options());
    ASSERT_TRUE(inspected.ok()) << inspected.describe();
    EXPECT_EQ(integ::outputField(inspected.out, "name"), name);
    // The value written with crypt mode 1 is the device-bound form, not the text.
    const std::string boundKey = integ::outputField(first.out, "boundKey");
    ASSERT_EQ(boundKey.rfind("integ/", 0), 0u) << first.describe();
    bool found = false;
    for (const integ::Row& row : testRows(s_shared->database())) {
        if (row.key != boundKey) continue;
        found = true;
        EXPECT_EQ(row.table, "maintable");
        EXPECT_EQ(row.value.size(), 685u);
        EXPECT_EQ(row.value.substr(683), "@!");
        EXPECT_EQ(row.value.find("bound"), std::string::npos);
    }
    EXPECT_TRUE(found) << "no entry " << boundKey;

    std::vector<std::string> keyFiles;
    if (integ::keyStoreHasFiles()) {
        keyFiles = integ::keyFileNames(s_shared->keys());
        EXPECT_EQ(keyFiles, std::vector<std::string>{name})
            << ::testing::PrintToString(integ::folderEntries(s_shared->keys()));
        // Only the file mode protects a private key there.
        const auto perms =
            std::filesystem::status(std::filesystem::u8path(s_shared->keys() + "/" + name + ".key"))
                .permissions();
        EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    INTEG_SKIP_ON_WINE_GAP(first);

    const ScenarioResult second = vccbs_test::runScenario("deviceReuse", s_shared->options());
    INTEG_SKIP_ON_WINE_GAP(second);
    ASSERT_TRUE(second.ok()) << second.describe();
    EXPECT_EQ(integ::outputField(second.out, "name"), name);
    if (integ::keyStoreHasFiles()) {
        EXPECT_EQ(integ::keyFileNames(s_shared->keys()), keyFiles);
    }
}

TEST_F(DeviceKey, SlotsRoundTripUpToOneRsaBlock) {
    const ScenarioResult& first = firstUse();
    ASSERT_TRUE(first.ok() || wineGap(first)) << first.describe();
    const std::vector<std::string> before = integ::keyFileNames(s_shared->keys());

    const ScenarioResult limits = vccbs_test::runScenario("deviceLimits", s_shared->options());
    INTEG_SKIP_ON_WINE_GAP(limits);
    ASSERT_TRUE(limits.ok()) << limits.describe();
    EXPECT_EQ(integ::keyFileNames(s_shared->keys()), before);
}

// Two processes whose first crypt-mode-1 uses meet on a fresh store and key
// store: one name, one key, and each decrypts what the other encrypted.
TEST(DeviceKeyTogether, FirstUseByTwoProcessesAtOnceAgrees) {
    SharedFolders shared;
    ScenarioResult results[2];
    const char* const names[2] = {"a", "b"};
    std::vector<std::thread> children;
    for (int i = 0; i < 2; ++i) {
        children.emplace_back([&, i] {
            ScenarioOptions o = shared.options();
            o.args = {names[i]};
            results[i] = vccbs_test::runScenario("deviceTogether", o);
        });
    }
    for (std::thread& t : children) t.join();

    for (const ScenarioResult& r : results) EXPECT_TRUE(r.ok() || wineGap(r)) << r.describe();
    const std::string name = integ::outputField(results[0].out, "name");
    EXPECT_TRUE(integ::isGuidName(name)) << results[0].describe();
    EXPECT_EQ(integ::outputField(results[1].out, "name"), name);

    const ScenarioResult inspected = vccbs_test::runScenario("inspectKeyName", shared.options());
    ASSERT_TRUE(inspected.ok()) << inspected.describe();
    EXPECT_EQ(integ::outputField(inspected.out, "name"), name);
    if (integ::keyStoreHasFiles()) {
        EXPECT_EQ(integ::keyFileNames(shared.keys()), std::vector<std::string>{name})
            << ::testing::PrintToString(integ::folderEntries(shared.keys()));
        for (const std::string& entry : integ::folderEntries(shared.keys()))
            EXPECT_NE(entry.rfind(".tmp", 0), 0u) << "half-made key left behind: " << entry;
    }
    for (const ScenarioResult& r : results) {
        INTEG_SKIP_ON_WINE_GAP(r);
    }
}

// The store module is there but its database cannot be opened: the library has
// no store, so it has nowhere to keep a device key's name and makes no key.
TEST(DeviceKeyWithoutStore, UnreadableDatabaseMakesNoKey) {
    SharedFolders shared;
    const std::string garbage(2048, 'x');
    ASSERT_TRUE(vccbs_test::writeFile(shared.database(), garbage));
    const ScenarioResult r = vccbs_test::runScenario("deviceWithoutStore", shared.options());
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(integ::keyFileNames(shared.keys()).empty());
    EXPECT_EQ(vccbs_test::readFile(shared.database()), garbage);
}

TEST(QueuedWrites, LandBeforeClearReturns) {
    SharedFolders shared;
    const ScenarioResult queued = vccbs_test::runScenario("queueThenClear", shared.options());
    ASSERT_TRUE(queued.ok()) << queued.describe();
    EXPECT_EQ(testRows(shared.database()).size(), 40u);
    const ScenarioResult later = vccbs_test::runScenario("readQueued", shared.options());
    EXPECT_TRUE(later.ok()) << later.describe();
}

}  // namespace
