// The Windows build of the module (WinHTTP transport) against a native local
// cluster, run under Wine by wine_cluster.sh, which starts the members, kills the
// leader when asked, and checks the acknowledged writes member by member.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <sqlite3.h>
#include <vccbs/handler.h>

#include "e2e/run_program.h"
#include "support/scenario.h"
#include "vccsdk/module_loader.h"

namespace {

using e2e_test::ProgramResult;
using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;

std::string endpoints() { return vccbs_test::getEnv("VCCSDK_TEST_ETCD_ENDPOINTS"); }
std::string handshake(const std::string& name) {
    return vccbs_test::joinPath(vccbs_test::getEnv("VCCSDK_TEST_HANDSHAKE"), name);
}

#define REQUIRE_CLUSTER()    \
    if (endpoints().empty()) \
    GTEST_SKIP() << "run through tests/vccsdk_etcd/wine_cluster.sh, which starts the cluster"

Env machine(const vccbs_test::TempDir& dir, const std::string& name, const std::string& prefix) {
    return Env{{"VCCBS_REGISTRY", dir.file(name + "/registry")},
               {"VCCBS_KEYSTORE", dir.file(name + "/keys")},
               {"VCCSDK_STORE", dir.file(name + "/store") + "\\"},
               {"VCCSDK_ETCD_ENDPOINTS", endpoints()},
               {"VCCSDK_ETCD_PREFIX", prefix}};
}

TEST(EtcdUnderWine, TwoMachinesWithTheirOwnMirrorsShareOneCluster) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-etcd-wine");
    const Env a = machine(dir, "a", "/wine-share/");
    const Env b = machine(dir, "b", "/wine-share/");
    ProgramResult r = e2e_test::runProgram(VCCBS_HOST_PATH, {"set", "app/color", "blue"}, a);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    r = e2e_test::runProgram(VCCBS_HOST_PATH, {"get", "--flush", "app/color"}, b);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "blue\n");
    r = e2e_test::runProgram(VCCBS_HOST_PATH, {"keys"}, b);
    EXPECT_EQ(r.out, "app/color\n") << r.describe();
    EXPECT_TRUE(vccbs_test::fileExists(dir.file("a/store/store-etcd-mirror.db")));
    EXPECT_TRUE(vccbs_test::fileExists(dir.file("b/store/store-etcd-mirror.db")));
}

// The rows of a mirror file's copies of one prefix (any cluster), -1 when it cannot be read.
int mirroredRows(const std::string& file, const std::string& prefix) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const std::string like = "@%" + prefix + "%";
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE tbl LIKE ?1", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(s, 1, like.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

// Machine A's module copies what B wrote before it started and follows what B
// writes while it runs (on Windows by copying again every second), without A
// reading either key.
TEST(EtcdUnderWine, TheMirrorCopiesThePrefixAndFollowsIt) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-etcd-wine");
    const Env b = machine(dir, "b", "/wine-mirror/");
    ProgramResult r = e2e_test::runProgram(VCCBS_HOST_PATH, {"set", "app/before", "1"}, b);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const vccsdk_test::SdkModule module = vccsdk_test::loadSdkModule(VCCSDK_MODULE_PATH);
    ASSERT_TRUE(module.ok());
    vccsdk_test::setEnv("VCCSDK_STORE", dir.file("a") + "\\");
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", endpoints());
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "/wine-mirror/");
    ICCHandler* h = module.create();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(h->init(nullptr));
    ASSERT_TRUE(h->isUsable());
    const std::string file = dir.file("a/store-etcd-mirror.db");
    auto waitRows = [&](int want) {
        for (int i = 0; i < 300; ++i) {
            if (mirroredRows(file, "/wine-mirror/") == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    EXPECT_TRUE(waitRows(1)) << mirroredRows(file, "/wine-mirror/");
    r = e2e_test::runProgram(VCCBS_HOST_PATH, {"set", "app/after", "2"}, b);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(waitRows(2)) << mirroredRows(file, "/wine-mirror/");
    module.destroy();  // ends the watch
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", "");
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "");
    vccsdk_test::setEnv("VCCSDK_STORE", "");
}

TEST(EtcdUnderWine, KillingTheLeaderLosesNoAcknowledgedWrite) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-etcd-wine");
    const vccsdk_test::SdkModule module = vccsdk_test::loadSdkModule(VCCSDK_MODULE_PATH);
    ASSERT_TRUE(module.ok());
    vccsdk_test::setEnv("VCCSDK_STORE", dir.file("store") + "\\");
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", endpoints());
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "/wine-kill/");
    vccsdk_test::setEnv("VCCSDK_ETCD_RETRY_MS", "200");
    ICCHandler* h = module.create();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(h->init(nullptr));
    ASSERT_TRUE(h->isUsable());

    std::vector<std::string> acked;
    int afterKill = 0;
    bool killed = false;
    const auto end = Clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 100000 && afterKill < 20 && Clock::now() < end; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "w%05d", i);
        if (h->write("maintable", key, "v", true, 0)) {
            acked.push_back(key);
            if (killed) ++afterKill;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!killed && acked.size() == 20) {
            ASSERT_TRUE(vccbs_test::writeFile(handshake("kill-leader"), "1"));
            for (int w = 0; w < 200 && !vccbs_test::fileExists(handshake("killed")); ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(vccbs_test::fileExists(handshake("killed")));
            killed = true;
        }
    }
    EXPECT_GE(afterKill, 20) << "writes did not succeed again after the election";
    std::string list = "/wine-kill/maintable/\n";
    for (const std::string& k : acked) list += k + "\n";
    EXPECT_TRUE(vccbs_test::writeFile(handshake("acked"), list));  // checked by wine_cluster.sh
    module.destroy();
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", "");
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "");
    vccsdk_test::setEnv("VCCSDK_ETCD_RETRY_MS", "");
    vccsdk_test::setEnv("VCCSDK_STORE", "");
}

}  // namespace
