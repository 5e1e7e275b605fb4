// The etcd store against a real three-member cluster on loopback: the key
// mapping (checked with etcdctl), the mirror, batches split into parts, and
// the behaviour when the cluster goes away and comes back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "etcd_cluster.h"
#include "store_rig.h"
#include "support/scenario.h"

namespace {

using etcd_test::bytes;
using etcd_test::EtcdCluster;
using etcd_test::StoreRig;
using Clock = std::chrono::steady_clock;

// The keys under a prefix, as etcdctl lists them, one per element.
std::vector<std::string> etcdKeys(EtcdCluster& c, const std::string& prefix) {
    std::string out;
    EXPECT_EQ(c.etcdctl("get --prefix --keys-only " + prefix, out), 0) << out;
    std::vector<std::string> keys;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        if (end > pos) keys.push_back(out.substr(pos, end - pos));
        pos = end + 1;
    }
    return keys;
}

std::string etcdValue(EtcdCluster& c, const std::string& key) {
    std::string out;
    EXPECT_EQ(c.etcdctl("get --print-value-only " + key, out), 0) << out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool mirrorHas(StoreRig& r, const std::string& table, const std::string& key, std::string* value = nullptr) {
    std::string v;
    bool found = false;
    EXPECT_TRUE(r.mirror.get(bytes(r.mirrored(table)), bytes(key), v, found));
    if (value) *value = v;
    return found;
}

class EtcdStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_cluster = new EtcdCluster(EtcdCluster::Options{});
        std::string error;
        s_ready = s_cluster->start(error);
        s_error = error;
    }
    static void TearDownTestSuite() {
        delete s_cluster;
        s_cluster = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << s_error; }

    // A store under a prefix of its own, so that the tests of the suite never meet.
    std::unique_ptr<StoreRig> rig(const std::string& prefix) {
        StoreRig::Options o;
        o.endpoints = s_cluster->endpoints();
        o.prefix = prefix;
        auto r = std::make_unique<StoreRig>(o, m_dir.file(prefix.substr(1, prefix.size() - 2) + ".db"));
        EXPECT_TRUE(r->mirrorOpen);
        return r;
    }

    static EtcdCluster* s_cluster;
    static bool s_ready;
    static std::string s_error;
    vccbs_test::TempDir m_dir{"vccsdk-etcd"};
};

EtcdCluster* EtcdStoreTest::s_cluster = nullptr;
bool EtcdStoreTest::s_ready = false;
std::string EtcdStoreTest::s_error;

TEST_F(EtcdStoreTest, KeysMapToPrefixEncodedTableAndKey) {
    auto r = rig("/map/");
    vccsdk::EtcdStore& s = *r->store;
    ASSERT_TRUE(s.put(bytes("maintable"), bytes("app/x1"), bytes("v1"), false));
    ASSERT_TRUE(s.put(bytes("a/b%c"), bytes("k"), bytes("v2"), true));
    ASSERT_TRUE(s.put(bytes("a"), bytes("b%c/k"), bytes("v3"), false));
    // The same key in two tables whose names differ only in what is encoded.
    ASSERT_TRUE(s.put(bytes("a%2Fb%25c"), bytes("k"), bytes("v4"), false));
    EXPECT_EQ(etcdKeys(*s_cluster, "/map/"),
              (std::vector<std::string>{"/map/a%252Fb%2525c/k", "/map/a%2Fb%25c/k", "/map/a/b%c/k",
                                        "/map/maintable/app/x1"}));
    EXPECT_EQ(etcdValue(*s_cluster, "/map/a%2Fb%25c/k"), "v2");

    std::string v;
    bool found = false;
    ASSERT_TRUE(s.get(bytes("a/b%c"), bytes("k"), v, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "v2");
    std::vector<std::string> keys;
    ASSERT_TRUE(s.keys(bytes("a"), keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"b%c/k"}));

    // Dropping "a" reaches neither "a/b%c" nor "a%2Fb%25c".
    ASSERT_TRUE(s.dropTable(bytes("a"), true));
    EXPECT_EQ(etcdKeys(*s_cluster, "/map/").size(), 3u);
    keys.clear();
    ASSERT_TRUE(s.keys(bytes("a"), keys));
    EXPECT_TRUE(keys.empty());

    ASSERT_TRUE(s.erase(bytes("maintable"), bytes("app/x1"), false));
    ASSERT_TRUE(s.erase(bytes("maintable"), bytes("app/never"), false));  // absent: still true
    ASSERT_TRUE(s.get(bytes("maintable"), bytes("app/x1"), v, found));
    EXPECT_FALSE(found);
    EXPECT_EQ(etcdKeys(*s_cluster, "/map/maintable/").size(), 0u);

    // An empty value and bytes beyond ASCII survive the JSON gateway.
    const std::string odd("\x01\xff\xfe=+/ \"\\", 10);
    ASSERT_TRUE(s.put(bytes("t"), bytes("empty"), bytes(""), false));
    ASSERT_TRUE(s.put(bytes("t"), bytes("odd"), bytes(odd), false));
    ASSERT_TRUE(s.get(bytes("t"), bytes("empty"), v, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "");
    ASSERT_TRUE(s.get(bytes("t"), bytes("odd"), v, found));
    EXPECT_EQ(v, odd);
}

TEST_F(EtcdStoreTest, MirrorFollowsWhatThisMachineSaw) {
    auto r = rig("/mirror/");
    vccsdk::EtcdStore& s = *r->store;
    ASSERT_TRUE(s.put(bytes("t"), bytes("a"), bytes("1"), false));
    ASSERT_TRUE(s.put(bytes("t"), bytes("b"), bytes("2"), false));
    std::string v;
    EXPECT_TRUE(mirrorHas(*r, "t", "a", &v));
    EXPECT_EQ(v, "1");

    // Changed and removed by another client behind the store's back.
    std::string out;
    ASSERT_EQ(s_cluster->etcdctl("put /mirror/t/a 9", out), 0) << out;
    ASSERT_EQ(s_cluster->etcdctl("put /mirror/t/c 3", out), 0) << out;
    ASSERT_EQ(s_cluster->etcdctl("del /mirror/t/b", out), 0) << out;
    bool found = false;
    ASSERT_TRUE(s.get(bytes("t"), bytes("a"), v, found));
    EXPECT_EQ(v, "9");  // a linearizable read sees the other client's write
    EXPECT_TRUE(mirrorHas(*r, "t", "a", &v));
    EXPECT_EQ(v, "9");
    // A listing drops from the mirror the keys the cluster no longer holds.
    std::vector<std::string> keys;
    ASSERT_TRUE(s.keys(bytes("t"), keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(mirrorHas(*r, "t", "b"));
    // A read that finds nothing removes the key there.
    ASSERT_TRUE(s.put(bytes("t"), bytes("d"), bytes("4"), false));
    ASSERT_EQ(s_cluster->etcdctl("del /mirror/t/d", out), 0) << out;
    ASSERT_TRUE(s.get(bytes("t"), bytes("d"), v, found));
    EXPECT_FALSE(found);
    EXPECT_FALSE(mirrorHas(*r, "t", "d"));
    // A batch read copies what it found and removes what it did not.
    ASSERT_TRUE(r->mirror.put(bytes(r->mirrored("t")), bytes("gone"), bytes("x"), false));
    std::vector<std::pair<std::string, std::string>> got;
    ASSERT_TRUE(s.getAll(bytes("t"), {"c", "gone"}, got));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"c", "3"}}));
    EXPECT_TRUE(mirrorHas(*r, "t", "c"));
    EXPECT_FALSE(mirrorHas(*r, "t", "gone"));
    // A drop empties the table there.
    ASSERT_TRUE(s.dropTable(bytes("t"), true));
    keys.clear();
    ASSERT_TRUE(r->mirror.keys(bytes(r->mirrored("t")), keys));
    EXPECT_TRUE(keys.empty());
}

TEST_F(EtcdStoreTest, BatchesAreSplitIntoPartsEtcdAccepts) {
    auto r = rig("/batch/");
    vccsdk::EtcdStore& s = *r->store;
    // 300 entries: three transactions (etcd refuses more than 128 operations in one).
    std::vector<vccsdk::Entry> many;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%03d", i);
        many.push_back(vccsdk::Entry{key, "value " + std::to_string(i)});
        names.push_back(key);
    }
    ASSERT_TRUE(s.putAll(bytes("t"), many, true));
    EXPECT_EQ(etcdKeys(*s_cluster, "/batch/t/").size(), 300u);
    EXPECT_EQ(etcdValue(*s_cluster, "/batch/t/k299"), "value 299");
    std::vector<std::pair<std::string, std::string>> got;
    ASSERT_TRUE(s.getAll(bytes("t"), names, got));
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got[150].first, "k150");
    EXPECT_EQ(got[150].second, "value 150");
    std::vector<std::string> keys;
    ASSERT_TRUE(s.keys(bytes("t"), keys));
    EXPECT_EQ(keys, names);
    ASSERT_TRUE(s.eraseAll(bytes("t"), names, true));
    EXPECT_EQ(etcdKeys(*s_cluster, "/batch/t/").size(), 0u);

    // Three values of 700 KiB: more than etcd takes in one request (1.5 MiB).
    std::vector<vccsdk::Entry> big;
    for (int i = 0; i < 3; ++i)
        big.push_back(vccsdk::Entry{"big" + std::to_string(i), std::string(700 * 1024, 'a' + i)});
    ASSERT_TRUE(s.putAll(bytes("t"), big, true));
    EXPECT_EQ(etcdKeys(*s_cluster, "/batch/t/").size(), 3u);
    std::string v;
    bool found = false;
    ASSERT_TRUE(s.get(bytes("t"), bytes("big2"), v, found));
    EXPECT_EQ(v, big[2].value);
    std::string out;

    // A later part that etcd refuses (one value over its limit): false, and the
    // earlier part stays.
    std::vector<vccsdk::Entry> tooBig = {{"first", "1"}, {"huge", std::string(2 * 1024 * 1024, 'h')}};
    EXPECT_FALSE(s.putAll(bytes("u"), tooBig, true));
    EXPECT_EQ(etcdKeys(*s_cluster, "/batch/u/"), (std::vector<std::string>{"/batch/u/first"}));
    EXPECT_TRUE(mirrorHas(*r, "u", "first"));
    EXPECT_FALSE(mirrorHas(*r, "u", "huge"));
}

TEST_F(EtcdStoreTest, ListingPagesThroughMoreKeysThanOnePage) {
    auto r = rig("/paged/");
    std::vector<vccsdk::Entry> many;
    for (int i = 0; i < 2100; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%04d", i);
        many.push_back(vccsdk::Entry{key, "v"});
    }
    ASSERT_TRUE(r->store->putAll(bytes("t"), many, true));
    ASSERT_TRUE(r->store->put(bytes("t0"), bytes("next table"), bytes("v"), true));
    std::vector<std::string> keys;
    ASSERT_TRUE(r->store->keys(bytes("t"), keys));
    ASSERT_EQ(keys.size(), 2100u);
    EXPECT_EQ(keys.front(), "k0000");
    EXPECT_EQ(keys.back(), "k2099");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 2100u);
}

// Many threads share one store (its handle pool, token and mirror): every
// write lands, in the cluster and in the mirror.
TEST_F(EtcdStoreTest, ConcurrentCallersLoseNothing) {
    auto r = rig("/threads/");
    vccsdk::EtcdStore& s = *r->store;
    constexpr int kThreads = 8, kEach = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                std::string v;
                bool found = false;
                if (!s.put(bytes("t"), bytes(key), bytes("v" + key), false)) ++failures;
                if (!s.get(bytes("t"), bytes(key), v, found) || !found || v != "v" + key) ++failures;
                std::vector<std::string> keys;
                if (i % 10 == 0 && !s.keys(bytes("t"), keys)) ++failures;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(etcdKeys(*s_cluster, "/threads/t/").size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<std::string> mirrored;
    ASSERT_TRUE(r->mirror.keys(bytes(r->mirrored("t")), mirrored));
    EXPECT_EQ(mirrored.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Keeps the last request posted, then posts it through the real transport.
class KeepingTransport : public vccsdk::HttpTransport {
public:
    vccsdk::HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                            long timeoutMs) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_url = url;
            m_body = body;
        }
        return m_real.post(url, body, authorization, timeoutMs);
    }
    // Sends the last request again, as a member that held it would apply it late.
    bool resendLast() {
        std::string url, body;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            url = m_url;
            body = m_body;
        }
        const vccsdk::HttpAnswer a = m_real.post(url, body, std::string(), 5000);
        return a.kind == vccsdk::HttpAnswer::kAnswered && a.status == 200;
    }

private:
    vccsdk::SocketTransport m_real{1000};
    std::mutex m_mutex;
    std::string m_url, m_body;
};

// A write or removal that timed out at one member is sent to the next; the
// first member may still apply its copy later (a cut link delivers it once
// healed). That late copy changes nothing once another write has changed the
// key: it does not put back the old value over an acknowledged write. The same
// for each part of a batch (the last part's request is the one sent again).
TEST_F(EtcdStoreTest, ALateCopyOfAWriteDoesNotUndoALaterWrite) {
    auto other = rig("/late/");
    KeepingTransport transport;
    vccsdk::EtcdClient client(
        vccsdk::EtcdClient::Options{etcd_test::splitEndpoints(s_cluster->endpoints()), "", "", 5000, 1000},
        transport, nullptr);
    vccsdk::SqliteStore mirror;
    ASSERT_TRUE(mirror.open(m_dir.file("late-own.db"), 10000));
    vccsdk::EtcdStore store(client, mirror, "/late/", 300, [](const std::string&) {});
    store.resume();

    // 130 keys: two parts, the second (k128, k129) sent last.
    auto batchKeys = [](const std::string& name) {
        std::vector<std::string> keys;
        for (int i = 0; i < 130; ++i) keys.push_back(name + "-k" + std::to_string(1000 + i));
        return keys;
    };
    struct Case {
        const char* name;
        // The store's write; then another writer puts "newer" at key.
        std::function<bool(const std::string& name)> write;
        std::string key;
    };
    const Case cases[] = {
        {"put", [&](const std::string& n) { return store.put(bytes("t"), bytes(n), bytes("old"), false); },
         ""},
        {"erase", [&](const std::string& n) { return store.erase(bytes("t"), bytes(n), false); }, ""},
        {"putAll",
         [&](const std::string& n) {
             std::vector<vccsdk::Entry> entries;
             for (const std::string& k : batchKeys(n)) entries.push_back(vccsdk::Entry{k, "old"});
             return store.putAll(bytes("t"), entries, false);
         },
         "-k1129"},
        {"eraseAll", [&](const std::string& n) { return store.eraseAll(bytes("t"), batchKeys(n), false); },
         "-k1129"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string(c.name) + c.key;
        // The key holds a value before, so that a removal has something to remove.
        ASSERT_TRUE(other->store->put(bytes("t"), bytes(key), bytes("before"), false));
        ASSERT_TRUE(c.write(c.name));
        ASSERT_TRUE(other->store->put(bytes("t"), bytes(key), bytes("newer"), false));
        ASSERT_TRUE(transport.resendLast());
        EXPECT_EQ(etcdValue(*s_cluster, "/late/t/" + key), "newer");
    }

    // The store's own next writes still apply (its guard follows the cluster).
    ASSERT_TRUE(store.put(bytes("t"), bytes("put"), bytes("last"), false));
    EXPECT_EQ(etcdValue(*s_cluster, "/late/t/put"), "last");
    ASSERT_TRUE(store.erase(bytes("t"), bytes("put"), false));
    EXPECT_EQ(etcdValue(*s_cluster, "/late/t/put"), "");
    ASSERT_TRUE(store.putAll(bytes("t"), {{"putAll-k1129", "last"}, {"other", "o"}}, false));
    EXPECT_EQ(etcdValue(*s_cluster, "/late/t/putAll-k1129"), "last");
    ASSERT_TRUE(store.eraseAll(bytes("t"), {"putAll-k1129", "other"}, false));
    EXPECT_EQ(etcdValue(*s_cluster, "/late/t/putAll-k1129"), "");
}

// Counts the transactions posted, then posts them through the real transport.
class CountingTransport : public vccsdk::HttpTransport {
public:
    vccsdk::HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                            long timeoutMs) override {
        if (url.find("/v3/kv/txn") != std::string::npos) ++txns;
        return m_real.post(url, body, authorization, timeoutMs);
    }
    std::atomic<int> txns{0};

private:
    vccsdk::SocketTransport m_real{1000};
};

// A process's first write to a key the last process wrote is one transaction:
// the store ends by recording the highest revision it saw, and the next store
// on that mirror starts its guard there instead of at 0 (which any existing
// key fails, so the write was renewed and sent twice).
TEST_F(EtcdStoreTest, TheNextProcessesFirstWriteIsOneTransaction) {
    const std::string mirrorFile = m_dir.file("known.db");
    const auto process = [&](const std::string& value) {
        CountingTransport transport;
        vccsdk::EtcdClient client(
            vccsdk::EtcdClient::Options{etcd_test::splitEndpoints(s_cluster->endpoints()), "", "", 5000, 1000},
            transport, nullptr);
        vccsdk::SqliteStore mirror;
        EXPECT_TRUE(mirror.open(mirrorFile, 10000));
        int txns = -1;
        {
            vccsdk::EtcdStore store(client, mirror, "/known/", 300, [](const std::string&) {});
            store.resume();
            if (store.put(bytes("t"), bytes("k"), bytes(value), false)) txns = transport.txns.load();
        }
        return txns;
    };
    process("first");  // the key exists from here on; this store records what it saw
    EXPECT_EQ(process("second"), 1);
    EXPECT_EQ(process("third"), 1);
    EXPECT_EQ(etcdValue(*s_cluster, "/known/t/k"), "third");
}

// The clusters' ports: outside the kernel's ephemeral range, so that no
// outgoing connection's local port takes one while its member is down, and
// held, so that another test process never hands one out again, while a
// server that binds with SO_REUSEADDR (as etcd does) listens on it.
TEST(EtcdClusterPorts, AreOutsideTheEphemeralRangeAndHeldUntilReleased) {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        ASSERT_EQ(std::fscanf(f, "%d %d", &low, &high), 2);
        std::fclose(f);
    }
    auto bindTo = [](int port, bool reuse, bool listen) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok =
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!listen || ::listen(fd, 4) == 0);
        ::close(fd);
        return ok;
    };
    std::vector<int> holds;
    std::set<int> ports;
    for (int i = 0; i < 20; ++i) {
        int fd = -1;
        const int port = etcd_test::holdFreePort(fd);
        ASSERT_GT(port, 0);
        holds.push_back(fd);
        EXPECT_TRUE(port < low || port > high) << port << " is in " << low << "-" << high;
        EXPECT_TRUE(ports.insert(port).second) << port << " handed out twice";
        EXPECT_FALSE(bindTo(port, false, false)) << "another probe took the held port " << port;
        EXPECT_TRUE(bindTo(port, true, true)) << "a server cannot listen on the held port " << port;
    }
    for (int fd : holds) ::close(fd);
    EXPECT_TRUE(bindTo(*ports.begin(), false, false)) << "released, the port is free again";
}

// Each test stops members of a cluster of its own, started for it.
class EtcdStoreOutage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_cluster.start(error)) << error;
    }

    // A store over the test's cluster, with the given deadline and back-off.
    std::unique_ptr<StoreRig> rig(long deadlineMs, long retryMs) {
        StoreRig::Options o;
        o.endpoints = m_cluster.endpoints();
        o.deadlineMs = deadlineMs;
        o.retryMs = retryMs;
        return std::make_unique<StoreRig>(o, m_dir.file("mirror.db"));
    }

    EtcdCluster m_cluster{EtcdCluster::Options{}};
    vccbs_test::TempDir m_dir{"vccsdk-etcd"};
};

// Every member is stopped and started again.
TEST_F(EtcdStoreOutage, ReadsFromTheMirrorWritesFailThenRecover) {
    std::string error;
    const std::unique_ptr<StoreRig> owned = rig(1500, 400);
    StoreRig& r = *owned;
    ASSERT_TRUE(r.mirrorOpen);
    vccsdk::EtcdStore& s = *r.store;
    ASSERT_TRUE(s.put(bytes("t"), bytes("k"), bytes("before"), false));
    ASSERT_TRUE(s.put(bytes("t"), bytes("other"), bytes("x"), false));

    m_cluster.stopAll();
    std::string v;
    bool found = false;
    ASSERT_TRUE(s.get(bytes("t"), bytes("k"), v, found));  // waits out the deadline once
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "before");
    // During the back-off every call answers at once.
    const auto t0 = Clock::now();
    EXPECT_FALSE(s.put(bytes("t"), bytes("k"), bytes("during"), false));
    EXPECT_FALSE(s.erase(bytes("t"), bytes("other"), false));
    EXPECT_FALSE(s.putAll(bytes("t"), {{"b", "1"}}, true));
    EXPECT_FALSE(s.eraseAll(bytes("t"), {"k"}, true));
    EXPECT_FALSE(s.dropTable(bytes("t"), true));
    std::vector<std::string> keys;
    ASSERT_TRUE(s.keys(bytes("t"), keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"k", "other"}));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 300);
    // After the back-off a call tries the cluster again, and fails again.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_FALSE(s.put(bytes("t"), bytes("k"), bytes("during"), false));
    ASSERT_TRUE(s.get(bytes("t"), bytes("k"), v, found));
    EXPECT_EQ(v, "before");  // nothing of the failed writes reached the mirror
    EXPECT_TRUE(mirrorHas(r, "t", "other"));
    EXPECT_EQ(r.countLines("unreachable"), 1u);  // once per outage, not once per call

    for (int i = 0; i < m_cluster.size(); ++i) ASSERT_TRUE(m_cluster.restart(i, error)) << error;
    ASSERT_TRUE(m_cluster.waitReady(error)) << error;
    bool written = false;
    const auto end = Clock::now() + std::chrono::seconds(15);
    for (int i = 0; i < 100 && !written && Clock::now() < end; ++i) {
        written = s.put(bytes("t"), bytes("k"), bytes("after"), false);
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(etcdValue(m_cluster, "/vccbs/test/t/k"), "after");
    EXPECT_EQ(r.countLines("reachable again"), 1u);
}

// The leader is killed while a writer runs.
TEST_F(EtcdStoreOutage, KillingTheLeaderLosesNoAcknowledgedWrite) {
    std::string error;
    const std::unique_ptr<StoreRig> owned = rig(5000, 200);
    StoreRig& r = *owned;
    vccsdk::EtcdStore& s = *r.store;

    std::atomic<bool> stop{false};
    std::atomic<int> afterKill{0};
    std::atomic<bool> killed{false};
    std::vector<std::string> acked;
    std::mutex ackedMutex;
    std::thread writer([&] {
        for (int i = 0; i < 100000 && !stop; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "w%05d", i);
            if (s.put(bytes("t"), bytes(key), bytes(std::to_string(i)), true)) {
                std::lock_guard<std::mutex> lock(ackedMutex);
                acked.push_back(key);
                if (killed) ++afterKill;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(ackedMutex);
            if (acked.size() >= 20 || Clock::now() >= deadline) {
                EXPECT_GE(acked.size(), 20u) << "the writer did not get going before the kill";
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int leader = m_cluster.leader();
    ASSERT_GE(leader, 0);
    m_cluster.kill(leader);
    const auto killedAt = Clock::now();
    killed = true;
    // After the election, writes succeed again within the deadline.
    for (int i = 0; i < 2000 && afterKill < 20 && Clock::now() < killedAt + std::chrono::seconds(20); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    writer.join();
    EXPECT_GE(afterKill.load(), 20);
    ASSERT_TRUE(m_cluster.restart(leader, error)) << error;

    // Every acknowledged write is on every member once that member has caught up.
    std::string out;
    ASSERT_EQ(m_cluster.etcdctl("get /vccbs/test/t/" + acked.back() + " -w fields", out), 0) << out;
    for (int m = 0; m < m_cluster.size(); ++m) {
        SCOPED_TRACE("member " + std::to_string(m));
        std::set<std::string> present;
        bool complete = false;
        const auto end = Clock::now() + std::chrono::seconds(20);
        for (int attempt = 0; attempt < 200 && !complete && Clock::now() < end; ++attempt) {
            present.clear();
            // A serializable read answers from this member's own copy.
            if (m_cluster.etcdctl("get --prefix --keys-only --consistency=s /vccbs/test/t/", out,
                                  std::string(), m_cluster.clientUrl(m)) == 0) {
                std::size_t pos = 0;
                while (pos < out.size()) {
                    std::size_t e = out.find('\n', pos);
                    if (e == std::string::npos) e = out.size();
                    if (e > pos) present.insert(out.substr(pos, e - pos));
                    pos = e + 1;
                }
                complete = true;
                for (const std::string& k : acked)
                    if (!present.count("/vccbs/test/t/" + k)) complete = false;
            }
            if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(complete) << acked.size() << " acknowledged, " << present.size() << " on the member";
    }
}

}  // namespace
