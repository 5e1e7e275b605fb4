// The mirror as a copy of the whole prefix, against real members on loopback:
// machine A (a store with its mirror and the copy-and-watch thread) and
// machine B (another store of its own on the same prefix) in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "etcd_cluster.h"
#include "mirror_sync.h"
#include "store_rig.h"
#include "support/scenario.h"

namespace {

using etcd_test::bytes;
using etcd_test::EtcdCluster;
using etcd_test::StoreRig;
using Clock = std::chrono::steady_clock;
using Contents = std::map<std::string, std::map<std::string, std::string>>;  // table -> key -> value

const char* const kTables[] = {"maintable", "app/x%y", "other"};

// The cluster's revision now.
long long clusterRevision(EtcdCluster& c) {
    std::string out;
    EXPECT_EQ(c.etcdctl("get / --prefix --limit 1 -w json", out), 0) << out;
    const std::size_t at = out.find("\"revision\":");
    if (at == std::string::npos) return -1;
    return std::atoll(out.c_str() + at + 11);
}

// What a store answers for the test's tables (its mirror, once it is offline).
Contents contents(vccsdk::EtcdStore& s) {
    Contents out;
    for (const char* t : kTables) {
        std::vector<std::string> keys;
        EXPECT_TRUE(s.keys(bytes(t), keys)) << t;
        for (const std::string& k : keys) {
            std::string v;
            bool found = false;
            EXPECT_TRUE(s.get(bytes(t), bytes(k), v, found)) << t << " " << k;
            if (found) out[t][k] = v;
        }
    }
    return out;
}

// The mirror's own copy of the test's tables, read directly.
Contents mirrored(StoreRig& r, const std::string& cluster) {
    Contents out;
    for (const char* t : kTables) {
        const std::string mt = r.store->mirrorTable(cluster, bytes(t));
        std::vector<std::string> keys;
        EXPECT_TRUE(r.mirror.keys(bytes(mt), keys));
        for (const std::string& k : keys) {
            std::string v;
            bool found = false;
            EXPECT_TRUE(r.mirror.get(bytes(mt), bytes(k), v, found));
            if (found) out[t][k] = v;
        }
    }
    return out;
}

// Bounded wait for a condition.
template <class F>
bool waitFor(F&& f, int ms = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

class EtcdMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_cluster.reset(new EtcdCluster(EtcdCluster::Options{}));
        std::string error;
        ASSERT_TRUE(m_cluster->start(error)) << error;
    }

    std::unique_ptr<StoreRig> rig(const std::string& name) {
        StoreRig::Options o;
        o.endpoints = m_cluster->endpoints();
        o.prefix = "/mirror/";
        o.deadlineMs = 1500;
        o.requestTimeoutMs = 400;
        auto r = std::make_unique<StoreRig>(o, m_dir.file(name + ".db"));
        EXPECT_TRUE(r->mirrorOpen);
        return r;
    }

    std::unique_ptr<vccsdk::MirrorSync> sync(StoreRig& r, int pageSize = 1000) {
        vccsdk::MirrorSync::Options o;
        o.retryMs = 200;
        o.pageSize = pageSize;
        o.onEvent = [this](std::int64_t rev, const std::string& key, bool erase) {
            std::lock_guard<std::mutex> lock(m_eventsMutex);
            m_events.push_back(Event{rev, key, erase});
        };
        auto s = std::make_unique<vccsdk::MirrorSync>(*r.store, r.mirror, o, [](const std::string&) {});
        s->start();
        return s;
    }

    // Waits until the thread has applied the cluster's revision of now.
    bool caughtUp(vccsdk::MirrorSync& s) {
        const long long rev = clusterRevision(*m_cluster);
        return rev > 0 && waitFor([&] { return s.appliedRevision() >= rev; });
    }

    struct Event {
        std::int64_t revision;
        std::string key;
        bool erase;
    };
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        return m_events;
    }

    void streamResumesElsewhere(bool hang);

    std::unique_ptr<EtcdCluster> m_cluster;
    vccbs_test::TempDir m_dir{"vccsdk-mirror"};
    std::mutex m_eventsMutex;
    std::vector<Event> m_events;
};

// 1,000 keys of another machine, 300 written before A started (the copy, in
// pages) and 700 while it ran (the watch): with the cluster stopped A answers
// every one of them and lists them, without ever having read one.
TEST_F(EtcdMirrorTest, AStoppedClusterLeavesEveryKeyOfThePrefixAnswerable) {
    auto b = rig("b");
    Contents written;
    auto writeKeys = [&](int from, int to) {
        for (const char* t : {"maintable", "app/x%y"}) {
            std::vector<vccsdk::Entry> batch;
            for (int i = from; i < to; ++i) batch.push_back({"k" + std::to_string(i), std::string(t) + "-v" + std::to_string(i)});
            for (std::size_t p = 0; p < batch.size(); p += 100) {
                std::vector<vccsdk::Entry> part(batch.begin() + p, batch.begin() + std::min(batch.size(), p + 100));
                ASSERT_TRUE(b->store->putAll(bytes(t), part, false));
            }
            for (const auto& e : batch) written[t][e.key] = e.value;
        }
    };
    writeKeys(0, 150);  // 300 keys
    auto a = rig("a");
    auto s = sync(*a, 64);  // pages of 64 keys
    writeKeys(150, 500);    // 700 keys more, while A runs
    ASSERT_TRUE(caughtUp(*s));
    EXPECT_EQ(s->copies(), 1);
    m_cluster->stopAll();
    s->stop();
    const Contents offline = contents(*a->store);
    ASSERT_EQ(offline.at("maintable").size() + offline.at("app/x%y").size(), 1000u);
    EXPECT_EQ(offline, written);
    EXPECT_GE(a->countLines("unreachable"), 1u);  // it did answer offline
}

// Updates, deletes, a transaction's parts, a dropped table: A's mirror follows
// in revision order and ends equal to the cluster; the events arrive once each.
TEST_F(EtcdMirrorTest, DeletesAndUpdatesReachTheMirrorInRevisionOrder) {
    auto a = rig("a");
    auto b = rig("b");
    auto s = sync(*a);
    ASSERT_TRUE(waitFor([&] { return s->streams() >= 1 && s->appliedRevision() > 0; }));
    struct Step {
        const char* op;  // put, erase, drop
        const char* table;
        const char* key;
        const char* value;
    } steps[] = {
        {"put", "maintable", "a", "1"}, {"put", "maintable", "a", "2"},  {"erase", "maintable", "a", ""},
        {"put", "maintable", "a", "3"}, {"put", "maintable", "b", "1"},  {"erase", "maintable", "b", ""},
        {"put", "other", "x", "1"},     {"put", "other", "y", "1"},      {"drop", "other", "", ""},
        {"put", "other", "z", "2"},     {"put", "app/x%y", "c", "1"},    {"put", "app/x%y", "c", "9"},
    };
    for (const Step& st : steps) {
        const std::string op = st.op;
        if (op == "put")
            ASSERT_TRUE(b->store->put(bytes(st.table), bytes(st.key), bytes(st.value), false));
        else if (op == "erase")
            ASSERT_TRUE(b->store->erase(bytes(st.table), bytes(st.key), false));
        else
            ASSERT_TRUE(b->store->dropTable(bytes(st.table), false));
    }
    // One transaction that removes and writes in one revision.
    ASSERT_TRUE(b->store->putAll(bytes("app/x%y"), {{"d", "1"}, {"e", "1"}}, false));
    ASSERT_TRUE(b->store->eraseAll(bytes("app/x%y"), {"d", "c"}, false));
    ASSERT_TRUE(caughtUp(*s));
    const Contents expected = {{"maintable", {{"a", "3"}}}, {"other", {{"z", "2"}}}, {"app/x%y", {{"e", "1"}}}};
    EXPECT_EQ(mirrored(*a, b->store->clusterId()), expected);
    EXPECT_EQ(contents(*b->store), expected);  // the cluster, online
    // In revision order, none twice.
    const std::vector<Event> ev = events();
    ASSERT_FALSE(ev.empty());
    for (std::size_t i = 1; i < ev.size(); ++i) EXPECT_LE(ev[i - 1].revision, ev[i].revision) << i;
    std::set<std::pair<std::int64_t, std::string>> unique;
    for (const Event& e : ev) EXPECT_TRUE(unique.insert({e.revision, e.key}).second) << e.revision << " " << e.key;
    // The deletes of "a" came between its puts.
    std::vector<std::string> ofA;
    for (const Event& e : ev)
        if (e.key == "/mirror/maintable/a") ofA.push_back(e.erase ? "del" : "put");
    EXPECT_EQ(ofA, (std::vector<std::string>{"put", "put", "del", "put"}));
}

// A stopped while B changes keys and the cluster compacts past A's revision:
// the next start of A's thread copies again and ends equal to the cluster.
TEST_F(EtcdMirrorTest, ARevisionCompactedWhileStoppedMakesACopyAgain) {
    auto a = rig("a");
    auto b = rig("b");
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(b->store->put(bytes("maintable"), bytes("k" + std::to_string(i)), bytes("old"), false));
    {
        auto s = sync(*a);
        ASSERT_TRUE(caughtUp(*s));
        EXPECT_EQ(s->copies(), 1);
    }
    for (int i = 0; i < 50; i += 2) ASSERT_TRUE(b->store->erase(bytes("maintable"), bytes("k" + std::to_string(i)), false));
    for (int i = 1; i < 50; i += 2)
        ASSERT_TRUE(b->store->put(bytes("maintable"), bytes("k" + std::to_string(i)), bytes("new"), false));
    ASSERT_TRUE(b->store->put(bytes("other"), bytes("late"), bytes("1"), false));
    std::string out;
    ASSERT_EQ(m_cluster->etcdctl("compact " + std::to_string(clusterRevision(*m_cluster)), out), 0) << out;
    auto s = sync(*a);
    ASSERT_TRUE(caughtUp(*s));
    EXPECT_EQ(s->copies(), 1);  // the watch from the old revision was refused: a copy
    Contents expected;
    for (int i = 1; i < 50; i += 2) expected["maintable"]["k" + std::to_string(i)] = "new";
    expected["other"]["late"] = "1";
    EXPECT_EQ(mirrored(*a, b->store->clusterId()), expected);
    EXPECT_EQ(contents(*b->store), expected);
}

// A process that ends half-way through a copy leaves the rest to the next one,
// which goes on at the same revision from the last page and ends equal to the
// cluster, also with keys written and removed in between.
TEST_F(EtcdMirrorTest, ACopyCutShortGoesOnWhereItStopped) {
    auto a = rig("a");
    auto b = rig("b");
    std::vector<vccsdk::Entry> batch;
    for (int i = 0; i < 400; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%03d", i);
        batch.push_back({key, "v"});
    }
    for (std::size_t p = 0; p < batch.size(); p += 100)
        ASSERT_TRUE(b->store->putAll(bytes("maintable"),
                                     std::vector<vccsdk::Entry>(batch.begin() + p, batch.begin() + p + 100), false));
    {
        auto s = sync(*a, 1);  // 400 pages of one key
        ASSERT_TRUE(waitFor([&] { return s->pages() >= 50; }));
        ASSERT_EQ(s->copies(), 0);
    }  // stopped half-way
    ASSERT_TRUE(b->store->erase(bytes("maintable"), bytes("k399"), false));
    ASSERT_TRUE(b->store->put(bytes("maintable"), bytes("k400"), bytes("v"), false));
    auto s = sync(*a, 10);
    ASSERT_TRUE(caughtUp(*s));
    EXPECT_EQ(s->copies(), 1);
    EXPECT_LT(s->pages(), 40);  // went on in pages of 10, did not start over
    Contents expected;
    for (int i = 0; i <= 400; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%03d", i);
        if (i != 399) expected["maintable"][key] = "v";
    }
    EXPECT_EQ(mirrored(*a, b->store->clusterId()), expected);
}

// The member that serves A's watch is killed under a writer, or hangs (SIGSTOP:
// its connections stay open and silent): the stream goes on at another member
// from the last applied revision, while the member is still gone; every
// acknowledged write arrives, and no event arrives twice.
void EtcdMirrorTest::streamResumesElsewhere(bool hang) {
    auto a = rig("a");
    auto b = rig("b");
    auto s = sync(*a);
    ASSERT_TRUE(waitFor([&] { return s->streams() >= 1 && !s->streamEndpoint().empty() && s->appliedRevision() > 0; }));
    std::atomic<bool> stop{false};
    std::mutex ackMutex;
    std::vector<std::string> acknowledged;
    std::thread writer([&] {
        for (int i = 0; !stop.load() && i < 100000; ++i) {
            const std::string k = "w" + std::to_string(i);
            if (b->store->put(bytes("maintable"), bytes(k), bytes("v"), false)) {
                std::lock_guard<std::mutex> lock(ackMutex);
                acknowledged.push_back(k);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto lastAcknowledged = [&] {
        std::lock_guard<std::mutex> lock(ackMutex);
        return acknowledged.empty() ? std::string() : acknowledged.back();
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string used = s->streamEndpoint();
    int victim = -1;
    for (int m = 0; m < m_cluster->size(); ++m)
        if (m_cluster->clientUrl(m) == used) victim = m;
    ASSERT_GE(victim, 0) << used;
    if (hang)
        m_cluster->pause(victim);
    else
        m_cluster->kill(victim);
    ASSERT_TRUE(waitFor([&] { return s->streams() >= 2 && s->streamEndpoint() != used; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    if (hang) {
        // The news of the other members arrives while the member still hangs.
        EXPECT_GE(s->hungStreams(), 1);
        const std::string k = lastAcknowledged();
        ASSERT_FALSE(k.empty());
        const std::string mt = a->store->mirrorTable(b->store->clusterId(), bytes("maintable"));
        EXPECT_TRUE(waitFor(
            [&] {
                std::string v;
                bool found = false;
                return a->mirror.get(bytes(mt), bytes(k), v, found) && found;
            },
            5000))
            << k << " written after the member hung is not in the mirror";
    }
    stop = true;
    writer.join();
    if (hang) m_cluster->resume(victim);
    ASSERT_TRUE(caughtUp(*s));
    const Contents got = mirrored(*a, b->store->clusterId());
    const Contents cluster = contents(*b->store);
    EXPECT_EQ(got, cluster);
    ASSERT_TRUE(cluster.count("maintable"));
    for (const std::string& k : acknowledged) EXPECT_TRUE(cluster.at("maintable").count(k)) << k;
    // B's puts are the only changes of the cluster meanwhile, one revision each:
    // the events' revisions follow each other without a gap (none lost) or a
    // repeat (none twice). A put that timed out at one member and was sent again
    // to the next may be two revisions of one key, so keys may repeat.
    std::map<std::string, int> seen;
    const std::vector<Event> ev = events();
    ASSERT_FALSE(ev.empty());
    for (std::size_t i = 0; i < ev.size(); ++i) {
        ++seen[ev[i].key];
        if (i > 0) {
            EXPECT_EQ(ev[i].revision, ev[i - 1].revision + 1) << ev[i].key;
        }
    }
    for (const auto& kv : cluster.at("maintable")) EXPECT_GE(seen["/mirror/maintable/" + kv.first], 1) << kv.first;
    EXPECT_GT(acknowledged.size(), 20u);

    // A stream attached to a member that hangs still ends when the module stops it.
    const std::string now = s->streamEndpoint();
    for (int m = 0; m < m_cluster->size(); ++m)
        if (m_cluster->clientUrl(m) == now) m_cluster->pause(m);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        s->stop();
        stopped = true;
    });
    EXPECT_TRUE(waitFor([&] { return stopped.load(); }, 5000));
    stopper.join();
    for (int m = 0; m < m_cluster->size(); ++m)
        if (m_cluster->running(m)) m_cluster->resume(m);
}

TEST_F(EtcdMirrorTest, AStreamCutByAKilledMemberResumesElsewhere) { streamResumesElsewhere(false); }

TEST_F(EtcdMirrorTest, AStreamOnAHungMemberResumesElsewhere) { streamResumesElsewhere(true); }

// Holds the sync's first answer of one kind (a copy's page, or a watch's first
// events) until released: the range is sent and answered at once (its revision
// is older than what the store writes meanwhile) and only handed on later. A
// held watch answer is handed on alone, and the watch then waits for stop().
class HoldingTransport : public vccsdk::HttpTransport {
public:
    // silentWatch: every watch stream brings nothing until stopped.
    explicit HoldingTransport(const char* what, bool silentWatch = false)
        : m_what(what), m_silentWatch(silentWatch) {}
    vccsdk::HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                            long timeoutMs) override {
        return m_real.post(url, body, authorization, timeoutMs);
    }
    vccsdk::HttpAnswer stream(const std::string& url, const std::string& body, const std::string& authorization,
                              vccsdk::StreamSink& sink, vccsdk::StreamStop& stop, long timeoutMs) override {
        // A range of keys only learns the cluster; a copy's page has values.
        if (m_silentWatch && url.size() >= 9 && url.compare(url.size() - 9, 9, "/v3/watch") == 0)
            return waitStop(stop);
        const bool mine = url.size() >= m_what.size() &&
                          url.compare(url.size() - m_what.size(), m_what.size(), m_what) == 0 &&
                          body.find("keys_only") == std::string::npos;
        if (!mine) return m_real.stream(url, body, authorization, sink, stop, timeoutMs);
        if (m_what == "/v3/kv/range") {
            Keep keep;
            const vccsdk::HttpAnswer a = m_real.stream(url, body, authorization, keep, stop, timeoutMs);
            if (!hold(stop)) return a;
            if (!keep.data.empty()) sink.take(keep.data.data(), keep.data.size());
            return a;
        }
        // A watch: the first chunk with events is held, handed on alone, and the
        // stream (and any later one) then waits for stop().
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_done) return waitStop(stop);
        }
        struct Forward : vccsdk::StreamSink {
            HoldingTransport* self;
            vccsdk::StreamSink* to;
            vccsdk::StreamStop* stop;
            bool took = false;
            bool take(const char* data, std::size_t size) override {
                if (std::string(data, size).find("\"events\"") == std::string::npos) return to->take(data, size);
                if (!self->hold(*stop)) return false;
                to->take(data, size);
                took = true;
                return false;
            }
        } forward;
        forward.self = this;
        forward.to = &sink;
        forward.stop = &stop;
        const vccsdk::HttpAnswer a = m_real.stream(url, body, authorization, forward, stop, timeoutMs);
        if (!forward.took) return a;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        return waitStop(stop);
    }
    bool held() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

private:
    struct Keep : vccsdk::StreamSink {
        std::string data;
        bool take(const char* d, std::size_t n) override {
            data.append(d, n);
            return true;
        }
    };
    // The first answer waits for release() (false: stopped first); later ones pass.
    // (The wake is set outside m_mutex: stop() calls it under the stop's lock.)
    bool hold(vccsdk::StreamStop& stop) {
        stop.setWake([this] {
            std::lock_guard<std::mutex> l(m_mutex);
            m_cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_released) m_holding = true;
            m_cv.wait(lock, [&] { return m_released || stop.stopped(); });
        }
        stop.setWake({});
        return !stop.stopped();
    }
    vccsdk::HttpAnswer waitStop(vccsdk::StreamStop& stop) {
        stop.setWake([this] {
            std::lock_guard<std::mutex> l(m_mutex);
            m_cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return stop.stopped(); });
        }
        stop.setWake({});
        vccsdk::HttpAnswer a;
        a.kind = vccsdk::HttpAnswer::kAnswered;
        a.status = 200;
        return a;
    }

    const std::string m_what;
    const bool m_silentWatch;
    vccsdk::SocketTransport m_real{1000};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_holding = false, m_released = false, m_done = false;
};

// A sync answer (the copy's page, or a watch batch) ranged at a revision older
// than the store's own put and erase is applied after they wrote the mirror,
// and the sync stops before it could replay them: the mirror still holds the
// store's own writes, not the older state. The same for writes of a batch.
TEST_F(EtcdMirrorTest, AnOlderSyncAnswerDoesNotUndoTheStoresOwnWrites) {
    for (const char* what : {"/v3/kv/range", "/v3/watch"})
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(std::string(what) + (batch ? ", batch" : ", single"));
            const bool watch = std::string(what) == "/v3/watch";
            const std::string name = std::string(watch ? "w" : "r") + (batch ? "b" : "s");
            auto b = rig("b" + name);
            const std::string t = watch ? "other" : "maintable";
            if (!watch) {
                ASSERT_TRUE(b->store->put(bytes(t), bytes("k"), bytes("before"), false));
                ASSERT_TRUE(b->store->put(bytes(t), bytes("gone"), bytes("before"), false));
            }
            HoldingTransport transport(what);
            vccsdk::EtcdClient client(
                vccsdk::EtcdClient::Options{etcd_test::splitEndpoints(m_cluster->endpoints()), "", "", 5000,
                                            1000},
                transport, nullptr);
            vccsdk::SqliteStore mirror;
            ASSERT_TRUE(mirror.open(m_dir.file("held-" + name + ".db"), 10000));
            vccsdk::EtcdStore store(client, mirror, "/mirror/", 300, [](const std::string&) {});
            store.resume();
            vccsdk::MirrorSync::Options o;
            o.retryMs = 200;
            vccsdk::MirrorSync s(store, mirror, o, [](const std::string&) {});
            s.start();
            if (watch) {
                // The copy is through; B's writes reach the watch, whose answer is held.
                ASSERT_TRUE(waitFor([&] { return s.copies() >= 1 && s.streams() >= 1; }));
                ASSERT_TRUE(b->store->putAll(bytes(t), {{"k", "before"}, {"gone", "before"}}, false));
            }
            ASSERT_TRUE(waitFor([&] { return transport.held(); }));
            const int pages = s.pages();
            const long long applied = s.appliedRevision();
            if (batch) {
                ASSERT_TRUE(store.putAll(bytes(t), {{"k", "mine"}}, false));
                ASSERT_TRUE(store.eraseAll(bytes(t), {"gone"}, false));
            } else {
                ASSERT_TRUE(store.put(bytes(t), bytes("k"), bytes("mine"), false));
                ASSERT_TRUE(store.erase(bytes(t), bytes("gone"), false));
            }
            transport.release();
            if (watch)
                ASSERT_TRUE(waitFor([&] { return s.appliedRevision() > applied; }));
            else
                ASSERT_TRUE(waitFor([&] { return s.pages() > pages; }));
            s.stop();
            const std::string mt = store.mirrorTable(store.clusterId(), bytes(t));
            std::string v;
            bool found = false;
            ASSERT_TRUE(mirror.get(bytes(mt), bytes("k"), v, found));
            EXPECT_TRUE(found);
            EXPECT_EQ(v, "mine");
            ASSERT_TRUE(mirror.get(bytes(mt), bytes("gone"), v, found));
            EXPECT_FALSE(found) << v;
        }
}

// Two processes share one mirror file: the first copies the prefix, and its
// page (ranged at an older revision) is applied only after the second process
// has finished its copy and applied a newer event of the same key. The older
// page changes nothing, the mirror's revision does not go back, and the first
// process watches on from the revision the file holds (its watch brings
// nothing here, so only the file's state counts).
TEST_F(EtcdMirrorTest, TwoProcessesSharingTheMirrorNeverPutBackAnOlderValue) {
    auto b = rig("b");
    ASSERT_TRUE(b->store->put(bytes("t"), bytes("k"), bytes("old"), false));
    ASSERT_TRUE(b->store->put(bytes("t"), bytes("gone"), bytes("old"), false));
    const std::string file = m_dir.file("shared.db");
    const std::vector<std::string> endpoints = etcd_test::splitEndpoints(m_cluster->endpoints());
    vccsdk::MirrorSync::Options o;
    o.retryMs = 200;

    HoldingTransport slowTransport("/v3/kv/range", true);
    vccsdk::EtcdClient slowClient(vccsdk::EtcdClient::Options{endpoints, "", "", 5000, 1000}, slowTransport,
                                  nullptr);
    vccsdk::SqliteStore slowMirror;
    ASSERT_TRUE(slowMirror.open(file, 10000));
    vccsdk::EtcdStore slowStore(slowClient, slowMirror, "/mirror/", 300, [](const std::string&) {});
    slowStore.resume();
    vccsdk::MirrorSync slow(slowStore, slowMirror, o, [](const std::string&) {});
    slow.start();
    ASSERT_TRUE(waitFor([&] { return slowTransport.held(); }));  // its first page, ranged now

    vccsdk::SocketTransport fastTransport(1000);
    vccsdk::EtcdClient fastClient(vccsdk::EtcdClient::Options{endpoints, "", "", 5000, 1000}, fastTransport,
                                  nullptr);
    vccsdk::SqliteStore fastMirror;
    ASSERT_TRUE(fastMirror.open(file, 10000));
    vccsdk::EtcdStore fastStore(fastClient, fastMirror, "/mirror/", 300, [](const std::string&) {});
    fastStore.resume();
    vccsdk::MirrorSync fast(fastStore, fastMirror, o, [](const std::string&) {});
    fast.start();
    ASSERT_TRUE(waitFor([&] { return fast.copies() >= 1 && fast.streams() >= 1; }));
    ASSERT_TRUE(b->store->put(bytes("t"), bytes("k"), bytes("new"), false));
    ASSERT_TRUE(b->store->erase(bytes("t"), bytes("gone"), false));
    const long long newer = clusterRevision(*m_cluster);
    ASSERT_TRUE(waitFor([&] { return fast.appliedRevision() >= newer; }));

    slowTransport.release();
    ASSERT_TRUE(waitFor([&] { return slow.pages() > 0 || slow.copies() > 0; }));
    slow.stop();
    fast.stop();

    const std::string mt = fastStore.mirrorTable(fastStore.clusterId(), bytes("t"));
    std::string v;
    bool found = false;
    ASSERT_TRUE(fastMirror.get(bytes(mt), bytes("k"), v, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "new");
    ASSERT_TRUE(fastMirror.get(bytes(mt), bytes("gone"), v, found));
    EXPECT_FALSE(found) << v;
    std::string recorded;
    ASSERT_TRUE(fastMirror.getMeta(vccsdk::MirrorSync::revisionName(fastStore.clusterId(), "/mirror/"),
                                   recorded, found));
    EXPECT_GE(std::atoll(recorded.c_str()), newer) << "the mirror's revision went back";
    EXPECT_GE(slow.appliedRevision(), newer);
}

}  // namespace
