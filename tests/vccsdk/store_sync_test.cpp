// What reaches the disk: the reference module's handler driven directly, every
// SQLite call of the process counted by the wrapping VFS of
// tests/support/sqlite/fault_vfs.h.
//
// Linux only: there the module and this test share the system's SQLite library,
// so the VFS this test registers as the default is the one the module's
// connections use. The Windows module carries SQLite inside itself, out of reach
// of a VFS registered by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "module_loader.h"
#include "support/scenario.h"
#include "support/sqlite/fault_vfs.h"

namespace {

namespace vfs = vccbs_test::fault_vfs;

vccsdk_test::SdkModule& sdkModule() {
    static vccsdk_test::SdkModule m = vccsdk_test::loadSdkModule(VCCSDK_MODULE_PATH);
    return m;
}

class StoreSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the module opens its first connection.
        ASSERT_TRUE(vfs::install());
        ASSERT_TRUE(sdkModule().ok());
        vccbs_test::setEnv("VCCSDK_STORE", m_dir.file("store.db"));
        // An existing database, as a host meets it after its first run: made and
        // closed by one handler, then opened by the handler under test, whose
        // connection has made no durable commit yet (the first one is the one a
        // pragma prepared in advance and stepped would leave at NORMAL).
        for (int pass = 0; pass < 2; ++pass) {
            if (m_handler) sdkModule().destroy();
            m_handler = sdkModule().create();
            ASSERT_NE(m_handler, nullptr);
            ASSERT_TRUE(m_handler->init(nullptr));
            ASSERT_TRUE(m_handler->isUsable());
            ASSERT_TRUE(m_handler->write("maintable", "setup/key", pass ? "second" : "first", false, 0));
        }
    }
    void TearDown() override {
        if (m_handler) sdkModule().destroy();
        vccbs_test::unsetEnv("VCCSDK_STORE");
    }

    // The syncs made by one call, and whether it succeeded.
    long syncsOf(const std::function<bool()>& call) {
        vfs::reset();
        EXPECT_TRUE(call());
        return vfs::count(vfs::Call::Sync);
    }

    vccbs_test::TempDir m_dir{"vccsdk-sync"};
    ICCHandler* m_handler = nullptr;
};

// Every durable operation syncs before it returns, and an ordinary write or
// removal syncs nothing of its own, in any order of the two kinds on the
// connections of the pool. Each write stores a value that differs from the one
// before (SQLite writes nothing for an identical overwrite).
TEST_F(StoreSyncTest, DurableOperationsSyncAndOrdinaryOnesDoNot) {
    ICCHandler* h = m_handler;
    int serial = 0;
    auto next = [&] { return "value " + std::to_string(++serial); };
    struct Case {
        const char* name;
        bool durable;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {"write", false, [&] { return h->write("maintable", "a/b", next().c_str(), false, 0); }},
        {"durable write", true, [&] { return h->write("maintable", "a/b", next().c_str(), true, 0); }},
        {"remove", false, [&] { return h->remove("maintable", "a/b", false, 0); }},
        {"write again", false, [&] { return h->write("maintable", "a/b", next().c_str(), false, 0); }},
        {"durable remove", true, [&] { return h->remove("maintable", "a/b", true, 0); }},
        {"drop", true,
         [&] { return h->write("knc_t", "x/y", next().c_str(), false, 0) && h->dropTable("knc_t", 0); }},
        {"batch write", true,
         [&] {
             vccbs::VCCBasicMultiConfigs c;
             c.append("b/1", next().c_str());
             c.append("b/2", next().c_str());
             return h->batchWrite("maintable", c.getConfigs(), false, 0);
         }},
        {"batch remove", true,
         [&] {
             vccbs::VCCBasicMultiKeyList k;
             k.append("b/1");
             return h->batchRemove("maintable", k.getKeyList(), false, 0);
         }},
        {"write after batches", false,
         [&] { return h->write("maintable", "a/b", next().c_str(), false, 0); }},
        {"durable write again", true, [&] { return h->write("maintable", "a/b", next().c_str(), true, 0); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const long syncs = syncsOf(c.call);
            if (c.durable)
                EXPECT_GE(syncs, 1);
            else
                EXPECT_EQ(syncs, 0);
        }
    }
}

// Ordinary writes far fewer than one WAL checkpoint's worth (1,000 pages) sync
// nothing at all, while each durable write syncs at least once.
TEST_F(StoreSyncTest, SyncsFollowTheNumberOfDurableWrites) {
    constexpr int kWrites = 50;
    vfs::reset();
    for (int i = 0; i < kWrites; ++i)
        ASSERT_TRUE(m_handler->write("maintable", "n/k", ("plain " + std::to_string(i)).c_str(), false, 0));
    EXPECT_EQ(vfs::count(vfs::Call::Sync), 0);
    EXPECT_GT(vfs::count(vfs::Call::Write), 0);  // the shim sees the module's files

    vfs::reset();
    for (int i = 0; i < kWrites; ++i)
        ASSERT_TRUE(m_handler->write("maintable", "d/k", ("durable " + std::to_string(i)).c_str(), true, 0));
    EXPECT_GE(vfs::count(vfs::Call::Sync), kWrites);
}

}  // namespace
