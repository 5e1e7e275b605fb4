// The etcd store as a fleet meets the network: each member and each machine in
// a network namespace of its own on one bridge (ip netns, veth pairs), links cut
// with nftables inside those namespaces: the machine cut from the leader, the
// leader cut from both followers, the machine able to reach only a minority, each
// healed again. Every address is inside the namespaces the test makes. Two
// machines each run a writer and a reader thread (a thread enters its machine's
// namespace, so the store's connections start there) while the scenarios run;
// the history of every operation is then checked, key by key, as a register:
// - every online read returns the value of a write that began before the read
//   ended, and not one that an acknowledged write had replaced before the read
//   began, nor one older than an earlier read saw (writes that failed for certain
//   are never seen; writes without an answer may be);
// - every offline read (from the mirror) returns a value this machine had seen
//   (written or read in an operation begun before the offline read ended);
// - after healing, the cluster's value of each key obeys the same rule as a read.
// Needs root (namespaces) and ip and nft; skipped with the reason elsewhere.
// Bounded: about 20 s.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "etcd_cluster.h"
#include "store_rig.h"
#include "support/scenario.h"

namespace {

using etcd_test::bytes;
using etcd_test::EtcdCluster;
using etcd_test::runShell;
using etcd_test::StoreRig;
using Clock = std::chrono::steady_clock;
using Outcome = vccsdk::EtcdStore::Outcome;

const long long kNever = std::numeric_limits<long long>::max();

long long nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The namespaces, bridge and links of one run; all removed at the end.
class Network {
public:
    explicit Network(const std::vector<std::string>& nodes)
        : m_tag("vccbs" + std::to_string(::getpid() % 100000)) {
        std::string script = "set -e; ip netns add " + hub() + "; ip -n " + hub() +
                             " link add br0 type bridge; ip -n " + hub() + " link set br0 up; ";
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::string ns = name(nodes[i]);
            const std::string veth = "v" + std::to_string(i);
            script += "ip netns add " + ns + "; ip -n " + hub() + " link add " + veth +
                      " type veth peer name eth0 netns " + ns + "; ip -n " + hub() + " link set " + veth +
                      " master br0 up; ip -n " + ns + " addr add " + address(i) + "/24 dev eth0; ip -n " +
                      ns + " link set eth0 up; ip -n " + ns + " link set lo up; " + "ip netns exec " + ns +
                      " nft add table inet cut; ";
            m_nodes[nodes[i]] = i;
        }
        m_ready = runShell(script, m_error, 30) == 0;
    }
    ~Network() {
        std::string ignored;
        std::string script;
        for (const auto& n : m_nodes) script += "ip netns del " + name(n.first) + " 2>/dev/null; ";
        runShell(script + "ip netns del " + hub() + " 2>/dev/null; true", ignored, 30);
    }
    bool ready() const { return m_ready; }
    const std::string& error() const { return m_error; }
    std::string name(const std::string& node) const { return m_tag + "-" + node; }
    std::string address(const std::string& node) const { return address(m_nodes.at(node)); }

    // node drops every packet from and to the others.
    bool cut(const std::string& node, const std::vector<std::string>& others) {
        std::string script =
            "set -e; ip netns exec " + name(node) + " nft add chain inet cut in " +
            "\"{ type filter hook input priority 0 ; policy accept ; }\"; ip netns exec " + name(node) +
            " nft add chain inet cut out \"{ type filter hook output priority 0 ; policy accept ; }\"; ";
        for (const std::string& o : others)
            script += "ip netns exec " + name(node) + " nft add rule inet cut in ip saddr " + address(o) +
                      " drop; ip netns exec " + name(node) + " nft add rule inet cut out ip daddr " +
                      address(o) + " drop; ";
        std::string out;
        return runShell(script, out, 30) == 0;
    }
    bool heal(const std::string& node) {
        std::string out;
        return runShell("ip netns exec " + name(node) + " nft flush table inet cut", out, 30) == 0;
    }

    // The calling thread's sockets are made in node's namespace from now on.
    bool enter(const std::string& node) const {
        const int fd = ::open(("/var/run/netns/" + name(node)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

private:
    std::string hub() const { return m_tag + "-hub"; }
    static std::string address(std::size_t i) { return "10.231.77." + std::to_string(10 + i); }
    std::string m_tag;
    std::map<std::string, std::size_t> m_nodes;
    bool m_ready = false;
    std::string m_error;
};

struct Op {
    std::string machine, key, value;  // value: written, or read ("" when absent)
    bool write = false;
    long long start = 0, end = 0;  // µs
    Outcome outcome = Outcome::kServed;
    bool found = false;
};

class History {
public:
    void add(Op op) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ops.push_back(std::move(op));
    }
    std::vector<Op> ops() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ops;
    }

private:
    std::mutex m_mutex;
    std::vector<Op> m_ops;
};

// The operations a violation is about: its key and the reads (and writes) it names.
struct Involved {
    std::string key;
    std::vector<const Op*> ops;
};

// The checks of the file's comment; every violation as one line. With `involved`,
// the key and operations of each violation, in the same order as the lines.
std::vector<std::string> check(const std::vector<Op>& ops, const std::map<std::string, std::string>& final,
                               std::vector<Involved>* involved = nullptr) {
    std::vector<std::string> problems;
    auto blame = [&](const std::string& key, std::vector<const Op*> about) {
        if (involved) involved->push_back({key, std::move(about)});
    };
    std::map<std::string, const Op*> writeOf;  // value -> its write
    std::map<std::string, std::vector<const Op*>> writesOn, readsOn;
    for (const Op& o : ops) {
        if (o.write) {
            writeOf[o.value] = &o;
            writesOn[o.key].push_back(&o);
        } else if (o.outcome == Outcome::kServed) {
            readsOn[o.key].push_back(&o);
        }
    }
    // When a write's effect may end: its answer when acknowledged; never otherwise.
    auto effectEnd = [](const Op& w) { return w.outcome == Outcome::kServed ? w.end : kNever; };
    auto readOk = [&](const std::string& key, bool found, const std::string& value, long long start,
                      long long end, std::string& why) {
        if (!found) {
            for (const Op* w : writesOn[key])
                if (w->outcome == Outcome::kServed && w->end < start) {
                    why = "absent after the acknowledged write " + w->value;
                    return false;
                }
            return true;
        }
        auto it = writeOf.find(value);
        if (it == writeOf.end()) {
            why = "a value never written: " + value;
            return false;
        }
        const Op& w = *it->second;
        if (w.outcome == Outcome::kOffline || w.outcome == Outcome::kRefused) {
            why = "the value of a write that failed for certain: " + value;
            return false;
        }
        if (w.start > end) {
            why = "a value written only after the read: " + value;
            return false;
        }
        for (const Op* w2 : writesOn[key])
            if (w2 != &w && w2->outcome == Outcome::kServed && effectEnd(w) < w2->start && w2->end < start) {
                why = value + " after the acknowledged write " + w2->value + " had replaced it";
                return false;
            }
        return true;
    };
    for (auto& kv : readsOn) {
        const std::string& key = kv.first;
        for (const Op* r : kv.second) {
            std::string why;
            if (!readOk(key, r->found, r->value, r->start, r->end, why)) {
                problems.push_back(r->machine + " read " + key + ": " + why);
                blame(key, {r});
            }
        }
        // No read sees an older value than a read that ended before it began.
        for (const Op* r1 : kv.second)
            for (const Op* r2 : kv.second) {
                if (r1->end >= r2->start || !r1->found) continue;
                if (!r2->found) {
                    problems.push_back(key + ": absent after " + r1->value + " was read");
                    blame(key, {r1, r2});
                    continue;
                }
                if (r1->value == r2->value || !writeOf.count(r1->value) || !writeOf.count(r2->value))
                    continue;
                const Op& w1 = *writeOf[r1->value];
                const Op& w2 = *writeOf[r2->value];
                if (effectEnd(w2) < w1.start) {
                    problems.push_back(key + ": " + r2->machine + " read " + r2->value + " after " +
                                       r1->machine + " had read the newer " + r1->value);
                    blame(key, {r1, r2});
                }
            }
    }
    // Offline reads (from the mirror: held off, or no member served the read): a
    // value this machine had written or read (begun before the read ended).
    for (const Op& o : ops) {
        if (o.write || o.outcome == Outcome::kServed || !o.found) continue;
        bool seen = false;
        for (const Op& p : ops)
            // Begun before the read ended: a write's copy reaches the mirror before the write returns.
            if (p.machine == o.machine && p.key == o.key && p.value == o.value && p.start <= o.end &&
                p.outcome == Outcome::kServed && (p.write || p.found))
                seen = true;
        if (!seen) {
            problems.push_back(o.machine + " offline read " + o.key + ": " + o.value + " it never saw");
            blame(o.key, {&o});
        }
    }
    // After healing: the cluster's values, read after every operation ended.
    for (const auto& kv : writesOn) {
        auto f = final.find(kv.first);
        std::string why;
        if (!readOk(kv.first, f != final.end(), f == final.end() ? std::string() : f->second, kNever - 1,
                    kNever - 1, why)) {
            problems.push_back("after healing, " + kv.first + ": " + why);
            blame(kv.first, {});
        }
    }
    return problems;
}

// A cut while it lasted (µs, the clock of the operations).
struct Phase {
    std::string name;
    long long from = 0, to = 0;
};

// The history of a violation's key around it, in time order: the writes of the
// values its reads saw (wherever they lie), and every write and read of the key
// that overlaps the span from those writes' start to the reads' end (100 ms either
// side; at most 80 lines), each with the cut active when it began. Times in ms
// from `origin`; the operations the violation names are marked "<<".
std::string describe(const std::vector<Op>& ops, const Involved& v, const std::vector<Phase>& phases,
                     long long origin) {
    std::set<const Op*> marked(v.ops.begin(), v.ops.end()), keep;
    long long from = kNever, to = 0;
    for (const Op* o : v.ops) {
        from = std::min(from, o->start);
        to = std::max(to, o->end);
        for (const Op& w : ops)
            if (w.write && w.key == v.key && o->found && w.value == o->value) {
                keep.insert(&w);
                from = std::min(from, w.start);
            }
    }
    if (v.ops.empty()) {  // the cluster's final value: the key's last second
        for (const Op& o : ops) to = std::max(to, o.end);
        from = to - 1000000;
    }
    from -= 100000;
    to += 100000;
    std::vector<const Op*> lines;
    for (const Op& o : ops)
        if (o.key == v.key && (keep.count(&o) || marked.count(&o) || (o.end >= from && o.start <= to)))
            lines.push_back(&o);
    std::stable_sort(lines.begin(), lines.end(), [](const Op* a, const Op* b) { return a->start < b->start; });
    std::string out = "history of " + v.key + " (" + std::to_string(lines.size()) + " operations):\n";
    std::size_t shown = 0;
    for (const Op* o : lines) {
        if (shown == 80 && !keep.count(o) && !marked.count(o)) continue;
        if (shown < 80 || keep.count(o) || marked.count(o)) ++shown;
        const char* what = o->write ? (o->outcome == Outcome::kServed     ? "acknowledged"
                                       : o->outcome == Outcome::kNoAnswer ? "timed out"
                                                                          : "failed")
                                    : (o->outcome == Outcome::kServed ? "served by the cluster" : "offline");
        std::string cut = "no cut";
        for (const Phase& p : phases)
            if (o->start >= p.from && o->start < p.to) cut = p.name;
        char line[320];
        std::snprintf(line, sizeof line, "  %10.3f %10.3f ms  %s %s %-14s %-22s [%s]%s\n",
                      static_cast<double>(o->start - origin) / 1000, static_cast<double>(o->end - origin) / 1000,
                      o->machine.c_str(), o->write ? "write" : "read ",
                      o->write || o->found ? o->value.c_str() : "(absent)", what, cut.c_str(),
                      marked.count(o) ? " <<" : "");
        out += line;
    }
    if (shown < lines.size()) out += "  ... " + std::to_string(lines.size() - shown) + " more in the span\n";
    return out;
}

// The checker itself, on small histories: each kind of violation is found, and
// the answers a register may give pass.
TEST(EtcdPartition, TheCheckerFindsEachKindOfViolation) {
    auto w = [](const char* value, long long start, long long end, Outcome o = Outcome::kServed) {
        Op op{"a", "k", value, true};
        op.start = start;
        op.end = end;
        op.outcome = o;
        return op;
    };
    auto r = [](const char* value, long long start, long long end, Outcome o = Outcome::kServed,
                const char* machine = "a") {
        Op op{machine, "k", value, false};
        op.start = start;
        op.end = end;
        op.outcome = o;
        op.found = *value != 0;
        return op;
    };
    const struct {
        const char* name;
        std::vector<Op> ops;
        std::map<std::string, std::string> final;
        bool ok;
    } cases[] = {
        {"reads of the current and of an overlapping write",
         {w("1", 0, 10), w("2", 20, 30), r("1", 11, 19), r("2", 25, 26), r("2", 31, 32)},
         {{"k", "2"}},
         true},
        {"a stale read", {w("1", 0, 10), w("2", 20, 30), r("1", 31, 40)}, {{"k", "2"}}, false},
        {"a read of the future", {w("1", 0, 10), w("2", 50, 60), r("2", 20, 30)}, {{"k", "2"}}, false},
        {"a value never written", {w("1", 0, 10), r("x", 20, 30)}, {{"k", "1"}}, false},
        {"a failed write seen",
         {w("1", 0, 10), w("2", 20, 30, Outcome::kOffline), r("2", 40, 50)},
         {{"k", "1"}},
         false},
        {"a timed-out write seen later",
         {w("1", 0, 10), w("2", 20, 30, Outcome::kNoAnswer), r("2", 40, 50)},
         {{"k", "2"}},
         true},
        {"an older value after a newer one",
         {w("1", 0, 10), w("2", 20, 30), r("2", 21, 22), r("1", 23, 24)},
         {{"k", "2"}},
         false},
        {"absent after an acknowledged write", {w("1", 0, 10), r("", 20, 30)}, {{"k", "1"}}, false},
        {"an acknowledged write lost after healing", {w("1", 0, 10), w("2", 20, 30)}, {{"k", "1"}}, false},
        {"an offline read of a value seen",
         {w("1", 0, 10), r("1", 20, 30, Outcome::kOffline)},
         {{"k", "1"}},
         true},
        {"an offline read of a value written later",
         {w("1", 0, 10), w("2", 40, 50), r("2", 20, 30, Outcome::kOffline)},
         {{"k", "2"}},
         false},
        {"an offline read of another machine's value",
         {w("1", 0, 10), r("1", 20, 30, Outcome::kOffline, "b")},
         {{"k", "1"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> problems = check(c.ops, c.final);
        EXPECT_EQ(problems.empty(), c.ok) << (problems.empty() ? std::string() : problems.front());
    }
}

// What the partition test prints about a violation: the key's writes and the reads
// around it, in time order, with outcome, machine and the cut active at the start.
TEST(EtcdPartition, AViolationIsShownWithTheHistoryOfItsKey) {
    auto op = [](const char* machine, const char* value, bool write, long long start, long long end,
                 Outcome o) {
        Op x{machine, "k", value, write};
        x.start = start;
        x.end = end;
        x.outcome = o;
        x.found = *value != 0;
        return x;
    };
    const std::vector<Op> ops = {
        op("a", "a-1", true, 1000, 9000, Outcome::kServed),        // slow: sent twice
        op("b", "b-1", true, 10000, 16000, Outcome::kServed),
        op("b", "b-2", true, 12000, 13000, Outcome::kNoAnswer),
        op("a", "b-1", false, 11500, 11800, Outcome::kServed),     // the newer value
        op("b", "a-1", false, 14000, 14500, Outcome::kServed),     // then the older one
        op("a", "a-1", false, 15000, 15200, Outcome::kOffline),
        op("a", "x", true, 900000, 901000, Outcome::kServed),     // far away: not shown
    };
    Op other = op("a", "z", true, 10000, 11000, Outcome::kServed);
    other.key = "j";
    std::vector<Op> all = ops;
    all.push_back(other);
    std::vector<Involved> involved;
    const std::vector<std::string> problems = check(all, {{"k", "x"}, {"j", "z"}}, &involved);
    ASSERT_EQ(problems.size(), 1u);
    ASSERT_EQ(involved.size(), 1u);
    EXPECT_EQ(problems[0], "k: b read a-1 after a had read the newer b-1");
    const std::string shown = describe(all, involved[0], {{"a cut", 10500, 14200}}, 0);
    std::printf("%s", shown.c_str());
    const char* expected[] = {
        "history of k (6 operations):\n",
        "       1.000      9.000 ms  a write a-1            acknowledged           [no cut]\n",
        "      10.000     16.000 ms  b write b-1            acknowledged           [no cut]\n",
        "      11.500     11.800 ms  a read  b-1            served by the cluster  [a cut] <<\n",
        "      12.000     13.000 ms  b write b-2            timed out              [a cut]\n",
        "      14.000     14.500 ms  b read  a-1            served by the cluster  [a cut] <<\n",
        "      15.000     15.200 ms  a read  a-1            offline                [no cut]\n",
    };
    std::string want;
    for (const char* line : expected) want += line;
    EXPECT_EQ(shown, want);
}

TEST(EtcdPartition, AcknowledgedWritesSurviveAndReadsStayLinearizable) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make network namespaces";
    std::string out;
    if (runShell("command -v ip && command -v nft", out) != 0)
        GTEST_SKIP() << "needs ip (iproute2) and nft (nftables)";
    const std::vector<std::string> members = {"m0", "m1", "m2"};
    Network net({"m0", "m1", "m2", "h0", "h1", "ctl"});
    if (!net.ready()) GTEST_SKIP() << "cannot make network namespaces here: " << net.error();

    EtcdCluster::Options o;
    for (const std::string& m : members) {
        o.addresses.push_back(net.address(m));
        o.netns.push_back(net.name(m));
    }
    o.ctlNetns = net.name("ctl");
    EtcdCluster cluster(o);
    std::string error;
    ASSERT_TRUE(cluster.start(error)) << error;
    vccbs_test::TempDir dir("vccsdk-etcd-partition");

    History history;
    std::atomic<bool> stop{false};
    const std::vector<std::string> keys = {"k0", "k1", "k2"};
    std::vector<std::unique_ptr<StoreRig>> rigs;
    for (const char* machine : {"h0", "h1"}) {
        StoreRig::Options ro;
        ro.endpoints = cluster.endpoints();
        ro.prefix = "/partition/";
        ro.deadlineMs = 2000;
        ro.requestTimeoutMs = 500;
        ro.retryMs = 300;
        rigs.push_back(std::make_unique<StoreRig>(ro, dir.file(std::string(machine) + ".db")));
        ASSERT_TRUE(rigs.back()->mirrorOpen);
    }
    std::atomic<int> entered{0};
    std::vector<std::thread> threads;
    for (int m = 0; m < 2; ++m) {
        const std::string machine = m == 0 ? "h0" : "h1";
        vccsdk::EtcdStore* store = rigs[m]->store.get();
        threads.emplace_back([&, machine, store] {  // writer
            if (!net.enter(machine)) return;
            ++entered;
            for (int n = 0; n < 100000 && !stop; ++n) {
                Op op{machine, keys[n % keys.size()], machine + "-" + std::to_string(n), true};
                op.start = nowUs();
                const bool ok = store->put(bytes("t"), bytes(op.key), bytes(op.value), true);
                op.end = nowUs();
                op.outcome = ok ? Outcome::kServed : vccsdk::EtcdStore::lastOutcome();
                if (!ok && op.outcome == Outcome::kServed) op.outcome = Outcome::kRefused;
                history.add(op);
                if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        threads.emplace_back([&, machine, store] {  // reader
            if (!net.enter(machine)) return;
            ++entered;
            for (int n = 0; n < 100000 && !stop; ++n) {
                Op op{machine, keys[(n + 1) % keys.size()], "", false};
                op.start = nowUs();
                std::string v;
                bool found = false;
                const bool ok = store->get(bytes("t"), bytes(op.key), v, found);
                op.end = nowUs();
                op.outcome = vccsdk::EtcdStore::lastOutcome();
                if (!ok) continue;  // no answer at all: nothing to check
                op.found = found;
                op.value = v;
                history.add(op);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    auto memberName = [&](int i) { return members[static_cast<std::size_t>(i)]; };
    pause(1000);
    std::vector<Phase> steps;  // each cut, from just before it was made until it was healed
    {
        // The machine cut from the leader.
        const int leader = cluster.leader();
        ASSERT_GE(leader, 0);
        steps.push_back({"h0 cut from the leader " + memberName(leader), nowUs()});
        ASSERT_TRUE(net.cut(memberName(leader), {"h0"}));
        pause(2500);
        ASSERT_TRUE(net.heal(memberName(leader)));
        steps.back().to = nowUs();
        pause(1000);
    }
    {
        // The leader cut from both followers: a minority leader.
        const int leader = cluster.leader();
        ASSERT_GE(leader, 0);
        std::vector<std::string> followers;
        for (int i = 0; i < 3; ++i)
            if (i != leader) followers.push_back(memberName(i));
        steps.push_back({"the leader " + memberName(leader) + " cut from both followers", nowUs()});
        ASSERT_TRUE(net.cut(memberName(leader), followers));
        pause(3000);
        ASSERT_TRUE(net.heal(memberName(leader)));
        steps.back().to = nowUs();
        pause(1500);
    }
    {
        // The machine reaches only a minority: one member, itself cut from the other two.
        int leader = -1;
        for (int i = 0; i < 50 && leader < 0; ++i, pause(100)) leader = cluster.leader();
        ASSERT_GE(leader, 0);
        const int lone = (leader + 1) % 3, other = (leader + 2) % 3;
        steps.push_back({"h0 reaches only " + memberName(lone) + ", a minority of one", nowUs()});
        ASSERT_TRUE(net.cut(memberName(lone), {memberName(leader), memberName(other)}));
        ASSERT_TRUE(net.cut("h0", {memberName(leader), memberName(other)}));
        pause(3000);
        ASSERT_TRUE(net.heal(memberName(lone)));
        ASSERT_TRUE(net.heal("h0"));
        steps.back().to = nowUs();
        pause(1500);
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(entered.load(), 4) << "a thread could not enter its machine's namespace";
    ASSERT_TRUE(cluster.waitReady(error)) << error;

    std::map<std::string, std::string> final;
    for (const std::string& k : keys) {
        ASSERT_EQ(cluster.etcdctl("get --print-value-only /partition/t/" + k, out), 0) << out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        if (!out.empty()) final[k] = out;
    }
    const std::vector<Op> ops = history.ops();
    std::map<std::string, int> counts;
    for (const Op& op : ops) {
        const char* kind = op.write ? (op.outcome == Outcome::kServed     ? "writes acknowledged"
                                       : op.outcome == Outcome::kNoAnswer ? "writes timed out"
                                                                          : "writes failed")
                                    : (op.outcome == Outcome::kServed ? "reads online" : "reads offline");
        ++counts[kind];
    }
    std::printf("partition history (%zu operations; scenarios: ", ops.size());
    long long origin = kNever;
    for (const Op& op : ops) origin = std::min(origin, op.start);
    for (const Phase& s : steps)
        std::printf("%s at %.3f-%.3f ms; ", s.name.c_str(), static_cast<double>(s.from - origin) / 1000,
                    static_cast<double>(s.to - origin) / 1000);
    std::printf(")\n");
    for (const auto& c : counts) std::printf("  %s: %d\n", c.first.c_str(), c.second);
    EXPECT_GT(counts["writes acknowledged"], 0);
    EXPECT_GT(counts["reads online"], 0);
    std::vector<Involved> involved;
    const std::vector<std::string> problems = check(ops, final, &involved);
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i) ADD_FAILURE() << problems[i];
    // The history around the first few violations, to tell a stale read from a late write.
    for (std::size_t i = 0; i < problems.size() && i < 3; ++i)
        std::printf("violation %zu: %s\n%s", i + 1, problems[i].c_str(),
                    describe(ops, involved[i], steps, origin).c_str());
    EXPECT_TRUE(problems.empty()) << problems.size() << " violations";
}

}  // namespace
