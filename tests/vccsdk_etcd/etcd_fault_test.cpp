// The etcd store under the faults a fleet meets, each against a three-member
// cluster of the test's own: a member that hangs (SIGSTOP), a killed leader,
// every member down while new processes start, a mirror that served another
// prefix, and machines that make their first device key at the same moment.
// Durations are printed for the record; the checks are on what was answered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "e2e/run_program.h"
#include "etcd_cluster.h"
#include "sqlite_store.h"
#include "store_rig.h"
#include "support/scenario.h"

namespace {

using e2e_test::ProgramResult;
using e2e_test::runProgram;
using etcd_test::bytes;
using etcd_test::EtcdCluster;
using etcd_test::StoreRig;
using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

Env machine(const vccbs_test::TempDir& dir, const std::string& name, const Env& etcd) {
    Env env = etcd;
    env["VCCBS_REGISTRY"] = dir.file(name + "/registry");
    env["VCCBS_KEYSTORE"] = dir.file(name + "/keys");
    env["XDG_DATA_HOME"] = dir.file(name + "/data");
    env["XDG_CONFIG_HOME"] = dir.file(name + "/config");
    env["VCCSDK_STORE"] = dir.file(name + "/store/");
    return env;
}

std::string mirrorFile(const vccbs_test::TempDir& dir, const std::string& name) {
    return dir.file(name + "/store/store-etcd-mirror.db");
}

// A host command, with its duration for the record.
ProgramResult host(const Env& env, const std::vector<std::string>& args, long long* ms = nullptr) {
    const auto t0 = Clock::now();
    ProgramResult r = runProgram(VCCBS_HOST_PATH, args, env);
    if (ms) *ms = msSince(t0);
    return r;
}

class EtcdFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_cluster.start(error)) << error;
    }

    Env etcd(const std::string& prefix, const std::string& endpoints = std::string()) {
        return Env{{"VCCSDK_ETCD_ENDPOINTS", endpoints.empty() ? m_cluster.endpoints() : endpoints},
                   {"VCCSDK_ETCD_PREFIX", prefix}};
    }

    // The client URLs with the given member first.
    std::string listedFirst(int member) {
        std::string list = m_cluster.clientUrl(member);
        for (int i = 0; i < m_cluster.size(); ++i)
            if (i != member) list += "," + m_cluster.clientUrl(i);
        return list;
    }

    EtcdCluster m_cluster{EtcdCluster::Options{}};
    vccbs_test::TempDir m_dir{"vccsdk-etcd-fault"};
};

// A follower hangs: the others serve every write, and the endpoint that
// answered is where the next process starts.
TEST_F(EtcdFaultTest, AHungMemberStopsNoWrite) {
    const int leader = m_cluster.leader();
    ASSERT_GE(leader, 0);
    const int hung = (leader + 1) % m_cluster.size();
    const std::string endpoints = listedFirst(hung);
    m_cluster.pause(hung);

    const Env a = machine(m_dir, "a", etcd("/hung/", endpoints));
    for (int i = 0; i < 3; ++i) {
        long long ms = 0;
        const ProgramResult r = host(a, {"set", "app/k", "v" + std::to_string(i)}, &ms);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        std::printf("vccbs set %d with the first listed member hung: %lld ms\n", i, ms);
    }
    {
        vccsdk::SqliteStore mirror;
        ASSERT_TRUE(mirror.open(mirrorFile(m_dir, "a"), 1000));
        std::vector<std::string> sorted;
        for (int i = 0; i < m_cluster.size(); ++i) sorted.push_back(m_cluster.clientUrl(i));
        std::sort(sorted.begin(), sorted.end());
        std::string list, preferred;
        for (const std::string& e : sorted) list += (list.empty() ? "" : ",") + e;
        bool found = false;
        ASSERT_TRUE(mirror.getMeta("endpoint " + list, preferred, found));
        EXPECT_TRUE(found);
        EXPECT_NE(preferred, m_cluster.clientUrl(hung));
    }

    // A long-running writer, with the defaults.
    StoreRig::Options o;
    o.endpoints = endpoints;
    o.prefix = "/hung/";
    o.retryMs = 5000;
    StoreRig r(o, m_dir.file("writer.db"));
    ASSERT_TRUE(r.mirrorOpen);
    r.client->preferEndpoint(m_cluster.clientUrl(hung));  // the worst start: at the hung member
    int failed = 0;
    long long slowest = 0;
    const int kWrites = 60;
    for (int i = 0; i < kWrites; ++i) {
        const auto t0 = Clock::now();
        if (!r.store->put(bytes("t"), bytes("k" + std::to_string(i % 7)), bytes(std::to_string(i)), true))
            ++failed;
        slowest = std::max(slowest, msSince(t0));
    }
    m_cluster.resume(hung);
    std::printf("writer with one member hung: %d of %d failed, slowest %lld ms\n", failed, kWrites, slowest);
    EXPECT_EQ(failed, 0) << (r.logLines().empty() ? "" : r.logLines().back());
    EXPECT_EQ(r.countLines("unreachable"), 0u);
}

// The leader dies under a writer: the write in flight moves to the other
// members and waits out the election there; nothing holds off.
TEST_F(EtcdFaultTest, AKilledLeaderCostsOneElectionNotAHoldOff) {
    StoreRig::Options o;
    o.endpoints = m_cluster.endpoints();
    o.prefix = "/leader/";
    o.retryMs = 5000;
    StoreRig r(o, m_dir.file("writer.db"));
    ASSERT_TRUE(r.mirrorOpen);
    ASSERT_TRUE(r.store->put(bytes("t"), bytes("warm"), bytes("1"), true));
    // The client starts at the leader, where the writes go now.
    const int leader = m_cluster.leader();
    ASSERT_GE(leader, 0);
    r.client->preferEndpoint(m_cluster.clientUrl(leader));

    std::atomic<bool> stop{false};
    std::atomic<int> failed{0}, afterKill{0};
    std::atomic<long long> firstAfterKillMs{-1};
    std::atomic<bool> killed{false};
    Clock::time_point killedAt;
    std::mutex killMutex;
    std::thread writer([&] {
        for (int i = 0; i < 100000 && !stop; ++i) {
            const bool ok =
                r.store->put(bytes("t"), bytes("k" + std::to_string(i % 11)), bytes(std::to_string(i)), true);
            if (!ok) ++failed;
            if (ok && killed) {
                std::lock_guard<std::mutex> lock(killMutex);
                if (firstAfterKillMs < 0) firstAfterKillMs = msSince(killedAt);
                ++afterKill;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> lock(killMutex);
        m_cluster.kill(leader);
        killedAt = Clock::now();
        killed = true;
    }
    for (int i = 0; i < 1500 && afterKill < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    writer.join();
    std::printf("leader killed: first good write %lld ms after, %d writes failed\n", firstAfterKillMs.load(),
                failed.load());
    EXPECT_GE(afterKill.load(), 20);
    EXPECT_EQ(failed.load(), 0) << (r.logLines().empty() ? "" : r.logLines().back());
    EXPECT_EQ(r.countLines("unreachable"), 0u);
}

// Every member is down: the first process finds it out at once (every
// connection refused) and records it; the next answers offline without trying.
TEST_F(EtcdFaultTest, ANewProcessDuringAnOutageAnswersOfflineAtOnce) {
    const Env a = machine(m_dir, "a", etcd("/outage/"));
    ASSERT_EQ(host(a, {"set", "app/seen", "last seen"}).exitCode, 0);
    m_cluster.stopAll();

    long long first = 0, second = 0, write = 0;
    ProgramResult r = host(a, {"get", "--flush", "app/seen"}, &first);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "last seen\n");
    EXPECT_NE(r.err.find("unreachable"), std::string::npos) << r.describe();
    r = host(a, {"get", "--flush", "app/seen"}, &second);
    EXPECT_EQ(r.out, "last seen\n") << r.describe();
    EXPECT_NE(r.err.find("no member answered a process of this user"), std::string::npos) << r.describe();
    r = host(a, {"set", "app/seen", "offline write"}, &write);
    EXPECT_NE(r.exitCode, 0) << r.describe();
    std::printf("full outage: first process %lld ms, next %lld ms, a write %lld ms\n", first, second, write);

    // Back: the first process after the back-off writes again.
    std::string error;
    for (int i = 0; i < m_cluster.size(); ++i) ASSERT_TRUE(m_cluster.restart(i, error)) << error;
    ASSERT_TRUE(m_cluster.waitReady(error)) << error;
    const Env soon = machine(m_dir, "a", [&] {
        Env e = etcd("/outage/");
        e["VCCSDK_ETCD_RETRY_MS"] = "1";  // the recorded outage is over for this one
        return e;
    }());
    r = host(soon, {"set", "app/seen", "after"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
}

// One mirror file, several prefixes and clusters: each answers only for its own.
TEST_F(EtcdFaultTest, TheMirrorNeverAnswersForAnotherPrefixOrCluster) {
    ASSERT_EQ(host(machine(m_dir, "a", etcd("/staging/")), {"set", "app/dbhost", "staging-db"}).exitCode, 0);
    ASSERT_EQ(host(machine(m_dir, "a", etcd("/prod/")), {"set", "app/other", "prod-value"}).exitCode, 0);
    m_cluster.stopAll();

    const Env prod = machine(m_dir, "a", etcd("/prod/"));
    ProgramResult r = host(prod, {"get", "--flush", "app/dbhost"});
    EXPECT_EQ(r.out, "") << r.describe();
    EXPECT_NE(r.exitCode, 0);
    r = host(prod, {"keys"});
    EXPECT_EQ(r.out.find("app/dbhost"), std::string::npos) << r.describe();
    EXPECT_NE(r.out.find("app/other"), std::string::npos) << r.describe();
    r = host(prod, {"get", "--flush", "app/other"});
    EXPECT_EQ(r.out, "prod-value\n") << r.describe();
    r = host(machine(m_dir, "a", etcd("/staging/")), {"get", "--flush", "app/dbhost"});
    EXPECT_EQ(r.out, "staging-db\n") << r.describe();
    // Endpoints that never answered here belong to a cluster the mirror does not know.
    r = host(machine(m_dir, "a", etcd("/prod/", "http://127.0.0.1:9,http://127.0.0.1:7")),
             {"get", "--flush", "app/other"});
    EXPECT_EQ(r.out, "") << r.describe();
}

// The device key's name entry of a machine's mirror: its stored key and value.
void deviceKeyName(const std::string& mirrorPath, std::string& key, std::string& value) {
    vccsdk::SqliteStore mirror;
    ASSERT_TRUE(mirror.open(mirrorPath, 1000));
    std::vector<std::string> keys;
    ASSERT_TRUE(mirror.keys(bytes("maintable"), keys));
    for (const std::string& k : keys)
        if (k.rfind("virizuvevor/", 0) == 0) key = k;
    bool found = false;
    ASSERT_TRUE(mirror.get(bytes("maintable"), bytes(key), value, found));
    ASSERT_TRUE(found);
}

// The device key's name never reaches the cluster: machines that make their
// first key at the same moment each keep theirs. A name that an older module
// wrote to the cluster is taken over once and then kept on the machine.
TEST_F(EtcdFaultTest, TheDeviceKeyNameStaysOnTheMachine) {
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string prefix = "/race" + std::to_string(trial) + "/";
        const std::string names[] = {"a" + std::to_string(trial), "b" + std::to_string(trial)};
        ProgramResult results[2];
        std::thread writers[2];
        for (int m = 0; m < 2; ++m)
            writers[m] = std::thread([&, m] {
                results[m] = host(machine(m_dir, names[m], etcd(prefix)),
                                  {"set", "--crypt", "1", "app/secret", "value of " + names[m]});
            });
        for (std::thread& t : writers) t.join();
        for (int m = 0; m < 2; ++m) {
            ASSERT_EQ(results[m].exitCode, 0) << results[m].describe();
            const ProgramResult r = host(machine(m_dir, names[m], etcd(prefix)),
                                         {"get", "--crypt", "1", "--flush", "app/secret"});
            // The last writer's value is in the cluster; only its machine can read it.
            if (!r.out.empty()) {
                EXPECT_EQ(r.out, "value of " + names[m] + "\n");
            }
        }
        std::string out;
        ASSERT_EQ(m_cluster.etcdctl("get --prefix --keys-only " + prefix, out), 0) << out;
        EXPECT_EQ(out.find("virizuvevor/"), std::string::npos) << out;
        // Each machine reads back its own value after its own write.
        for (int m = 0; m < 2; ++m) {
            const Env e = machine(m_dir, names[m], etcd(prefix));
            ASSERT_EQ(host(e, {"set", "--crypt", "1", "app/own-" + names[m], "mine " + names[m]}).exitCode,
                      0);
            const ProgramResult r = host(e, {"get", "--crypt", "1", "--flush", "app/own-" + names[m]});
            EXPECT_EQ(r.out, "mine " + names[m] + "\n") << r.describe();
        }
    }

    // The name in the cluster, as an older module kept it there.
    const Env c = machine(m_dir, "c", etcd("/legacy/"));
    ASSERT_EQ(host(c, {"set", "--crypt", "1", "app/secret", "c's value"}).exitCode, 0);
    std::string nameKey, nameValue, otherKey, otherValue;
    deviceKeyName(mirrorFile(m_dir, "c"), nameKey, nameValue);
    deviceKeyName(mirrorFile(m_dir, "a0"), otherKey, otherValue);
    ASSERT_FALSE(nameKey.empty());
    ASSERT_EQ(otherKey, nameKey);
    ASSERT_NE(otherValue, nameValue);
    std::string out;
    ASSERT_EQ(m_cluster.etcdctl("put /legacy/maintable/" + nameKey + " " + nameValue, out), 0) << out;
    // A fresh mirror on the same machine (same key store): the name comes from the cluster.
    ASSERT_EQ(::unlink(mirrorFile(m_dir, "c").c_str()), 0);
    ProgramResult r = host(c, {"get", "--crypt", "1", "--flush", "app/secret"});
    EXPECT_EQ(r.out, "c's value\n") << r.describe();
    // Kept locally from then on: another machine's name in the cluster changes nothing here.
    ASSERT_EQ(m_cluster.etcdctl("put /legacy/maintable/" + nameKey + " " + otherValue, out), 0) << out;
    r = host(c, {"get", "--crypt", "1", "--flush", "app/secret"});
    EXPECT_EQ(r.out, "c's value\n") << r.describe();
    // A machine that never had a name gets its own, locally.
    const Env d = machine(m_dir, "d", etcd("/legacy/"));
    ASSERT_EQ(host(d, {"set", "--crypt", "1", "app/d-secret", "d's value"}).exitCode, 0);
    r = host(d, {"get", "--crypt", "1", "--flush", "app/d-secret"});
    EXPECT_EQ(r.out, "d's value\n") << r.describe();
}

}  // namespace
