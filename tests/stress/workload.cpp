/*
 * Drives a random mix of reads, writes and removals against the store from several threads and
 * works out what the store must hold afterwards. Worker threads check synchronous reads against a
 * private model and record the intended effects of queued operations in shared slots. The callback
 * finds its slot through the user data, checks key, value and order, and commits the effects on
 * success. run() joins the threads, drains the callbacks with clearBasicService(), and then adds
 * up the counters and the final state. serialise() and parse() carry that state through a file.
 */
#include "workload.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <vccbs/vccbs.h>

namespace stress {

// The literal is split because a hex escape takes as many hex digits as follow, so the "ab" of
// "absent" would otherwise become part of it. The leading 0x01 byte keeps the marker distinct from
// written values, which start with "v".
const char kAbsent[] =
    "\x01"
    "absent";

namespace {

constexpr int kKeysPerKind = 32;  // per thread: keys written synchronously, keys written queued
const char kDefault[] =
    "\x01"
    "default";

typedef qn_mutable_string S;

S text(const std::string& s) { return S(s.data(), static_cast<std::ptrdiff_t>(s.size())); }

// One queued operation: what it does to which keys, and how often its callback ran.
struct QueuedOp {
    std::vector<std::pair<std::string, std::string>> effects;  // key, value or kAbsent
    std::string key, value;                                    // what the callback must get back
    // Set by the issuing thread after the queueing call returns, when the callback may already
    // have run. So onDone does not read it; run() does, after the join.
    bool accepted = false;
    std::atomic<int> calls{0};
};

// The slots are arrays behind unique_ptr because QueuedOp holds an atomic and cannot be moved. The
// mutex guards acknowledged and lastCalledBack, while the atomics are updated without it.
struct Shared {
    std::vector<std::unique_ptr<QueuedOp[]>> ops;  // [thread][operation]
    std::mutex mutex;
    std::map<std::string, std::string> acknowledged;  // queued keys, after their last good callback
    std::vector<int> lastCalledBack;                  // per thread: the latest operation called back
    std::atomic<std::uint64_t> acks{0}, failures{0}, mismatches{0};
};

// Gives onDone, a plain function, its way to the state of the current run. It must stay set until
// the last callback has finished.
Shared* g_shared = nullptr;

// Runs on the worker, one callback at a time, in queue order.
void onDone(bool ok, const S& key, const S& value, const vccbs::UserData& user) {
    const auto it = user.find("op");
    if (it == user.end()) {
        ++g_shared->mismatches;
        return;
    }
    // Undoes the "thread/index" text made in queue(): "2/15" gives thread 2, operation 15.
    int thread = 0, index = 0;
    char slash = 0;
    std::istringstream(it->second.str()) >> thread >> slash >> index;
    QueuedOp& op = g_shared->ops[static_cast<std::size_t>(thread)][index];
    if (op.calls.fetch_add(1) != 0) return;  // counted at the end
    // Batches leave both op.key and op.value empty and removals leave op.value empty, so there the
    // callback must report empty strings.
    if (key.str() != op.key || value.str() != op.value) ++g_shared->mismatches;
    {
        // A thread's operations are queued in its own order and must come back in it.
        std::lock_guard<std::mutex> lock(g_shared->mutex);
        int& last = g_shared->lastCalledBack[static_cast<std::size_t>(thread)];
        // Gaps are normal, since synchronous operations use up indexes too: 7 after 3 is fine, 5
        // after 7 is a mismatch. The start value of -1 lets index 0 pass.
        if (index <= last) ++g_shared->mismatches;
        last = index;
    }
    if (!ok) {
        ++g_shared->failures;
        return;
    }
    ++g_shared->acks;
    std::lock_guard<std::mutex> lock(g_shared->mutex);
    // Later callbacks overwrite earlier ones, so the map ends with the last acknowledged effect on
    // a key. A failed operation has returned above and leaves the earlier state expected.
    for (const auto& e : op.effects) g_shared->acknowledged[e.first] = e.second;
}

// Thread 2, kind 'q', index 7 gives "stress/t2q7". Thread number and kind keep the key sets
// disjoint, so no thread disturbs another's keys and queued work never touches the keys that are
// read back.
std::string keyName(int thread, char kind, int i) {
    return "stress/t" + std::to_string(thread) + kind + std::to_string(i);
}

class Worker {
public:
    // The same seed repeats a thread's sequence of operations, however the threads interleave.
    // Seed 1 and thread 2 start the generator at 1000005.
    Worker(int thread, int operations, std::uint32_t seed)
        : m_thread(thread),
          m_operations(operations),
          m_random(seed * 1000003u + static_cast<unsigned>(thread)) {}

    // The thread's own keys written synchronously: key to value or kAbsent.
    std::map<std::string, std::string> model;
    // Plain integers are enough: the worker's own thread changes them, and run() reads them after
    // the join.
    std::uint64_t acks = 0, failures = 0, mismatches = 0, reads = 0;

    void run() {
        vccbs::IBasicService* s = vccbs::basicService();
        for (int n = 0; n < m_operations; ++n) step(s, n);
    }

private:
    std::string syncKey() { return keyName(m_thread, 's', static_cast<int>(m_random() % kKeysPerKind)); }
    std::string queuedKey() { return keyName(m_thread, 'q', static_cast<int>(m_random() % kKeysPerKind)); }
    // What a read must return. A key never written and a key removed both yield kDefault, because
    // the reads pass it as their default.
    std::string modelOf(const std::string& key) const {
        const auto it = model.find(key);
        return it == model.end() || it->second == kAbsent ? kDefault : it->second;
    }
    // Distinct queued keys, 1 to max of them.
    std::vector<std::string> someQueuedKeys(int max) {
        std::vector<std::string> keys;
        const int count = 1 + static_cast<int>(m_random() % static_cast<unsigned>(max));
        // Draws again on a duplicate. This ends only while max does not exceed kKeysPerKind; the
        // callers ask for at most 4 of 32.
        while (static_cast<int>(keys.size()) < count) {
            const std::string k = queuedKey();
            bool seen = false;
            for (const std::string& o : keys) seen = seen || o == k;
            if (!seen) keys.push_back(k);
        }
        return keys;
    }
    // The model moves on only when the store reports success; after a failure the previous value
    // is still expected.
    void counted(bool ok, const std::string& key, const std::string& value) {
        if (!ok) {
            ++failures;
            return;
        }
        ++acks;
        model[key] = value;
    }

    // Of 100 draws, 20 read with value(), 20 set, 5 remove, 5 read with flushRead() and 50 are
    // queued. The value names thread and operation, such as "v2-15", so a stale read shows up as a
    // mismatch.
    void step(vccbs::IBasicService* s, int n) {
        const std::string value = "v" + std::to_string(m_thread) + "-" + std::to_string(n);
        const unsigned r = m_random() % 100;
        if (r < 20) {
            ++reads;
            const std::string k = syncKey();
            if (vccbs::value(text(k), kDefault).str() != modelOf(k)) ++mismatches;
        } else if (r < 40) {
            const std::string k = syncKey();
            counted(vccbs::setValue(text(k), text(value)), k, value);
        } else if (r < 45) {
            const std::string k = syncKey();
            counted(vccbs::remove(text(k)), k, kAbsent);
        } else if (r < 50) {
            ++reads;
            const std::string k = syncKey();
            if (vccbs::flushRead(text(k), kDefault).str() != modelOf(k)) ++mismatches;
        } else {
            queue(s, n, r, value);
        }
    }

    // Here r is 50 to 99: 25 draws write one key, 10 remove one, 10 write a batch and 5 remove a
    // batch. Slot n belongs to this operation alone.
    void queue(vccbs::IBasicService* s, int n, unsigned r, const std::string& value) {
        QueuedOp& op = g_shared->ops[static_cast<std::size_t>(m_thread)][n];
        vccbs::UserData user;
        user[S("op")] = text(std::to_string(m_thread) + "/" + std::to_string(n));
        // The effects are recorded before the operation is queued: its callback
        // may run at once.
        if (r < 75) {
            op.key = queuedKey();
            op.value = value;
            op.effects.emplace_back(op.key, value);
            op.accepted = vccbs::flushWrite(text(op.key), text(value), onDone, user);
        } else if (r < 85) {
            op.key = queuedKey();
            op.effects.emplace_back(op.key, kAbsent);
            op.accepted = vccbs::flushRemove(text(op.key), onDone, user);
        } else {
            vccbs::BSBatchOptions options;
            options.callback = onDone;
            options.userData = user;
            if (r < 95) {
                vccbs::VCCBasicMultiConfigs configs;
                int i = 0;
                for (const std::string& k : someQueuedKeys(4)) {
                    // The suffix gives the keys of one batch different values, "v2-15-0",
                    // "v2-15-1" and so on, so swapped values are noticed.
                    const std::string v = value + "-" + std::to_string(i++);
                    op.effects.emplace_back(k, v);
                    configs.append(text(k), text(v));
                }
                op.accepted = s && s->batchWrite(configs, options);
            } else {
                vccbs::VCCBasicMultiKeyList keys;
                for (const std::string& k : someQueuedKeys(3)) {
                    op.effects.emplace_back(k, kAbsent);
                    keys.append(text(k));
                }
                op.accepted = s && s->batchRemove(keys, options);
            }
        }
        if (!op.accepted) ++failures;
    }

    int m_thread;
    int m_operations;
    std::mt19937 m_random;
};

}  // namespace

void run(const Sizes& sizes, std::uint32_t seed, Outcome& outcome, Expected& expected) {
    Shared shared;
    shared.lastCalledBack.assign(static_cast<std::size_t>(sizes.threads), -1);
    // The pointer and all slots must be in place before the threads start, since callbacks can
    // arrive while the workers are still queueing.
    g_shared = &shared;
    for (int t = 0; t < sizes.threads; ++t)
        shared.ops.emplace_back(new QueuedOp[static_cast<std::size_t>(sizes.operationsPerThread)]);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < sizes.threads; ++t)
        workers.emplace_back(new Worker(t, sizes.operationsPerThread, seed));
    std::vector<std::thread> threads;
    for (auto& w : workers) threads.emplace_back([&w] { w->run(); });
    for (auto& t : threads) t.join();
    // Every queued callback runs before this returns.
    vccbs::clearBasicService();

    outcome = Outcome();
    outcome.tried =
        static_cast<std::uint64_t>(sizes.threads) * static_cast<std::uint64_t>(sizes.operationsPerThread);
    outcome.acknowledged = shared.acks;
    outcome.failures = shared.failures;
    outcome.mismatches = shared.mismatches;
    for (int t = 0; t < sizes.threads; ++t) {
        const Worker& w = *workers[static_cast<std::size_t>(t)];
        // Writes are whatever was not a read, refused operations included, so they equal the
        // acknowledged count only if everything succeeded.
        outcome.writes += static_cast<std::uint64_t>(sizes.operationsPerThread) - w.reads;
        outcome.acknowledged += w.acks;
        outcome.failures += w.failures;
        outcome.mismatches += w.mismatches;
        for (int n = 0; n < sizes.operationsPerThread; ++n) {
            const QueuedOp& op = shared.ops[static_cast<std::size_t>(t)][n];
            const int calls = op.calls.load();
            // Slots of synchronous operations were never accepted nor called back, so they pass
            // through both branches uncounted.
            if (op.accepted) {
                ++outcome.queued;
                if (calls == 1) {
                    ++outcome.callbacksOnce;
                } else {
                    ++outcome.callbacksWrong;
                }
            } else if (calls != 0) {
                ++outcome.callbacksWrong;  // refused, and still called back
            }
        }
        // Keys that were never touched are listed as absent too, so 4 threads always give 4 x 2 x
        // 32 = 256 entries to verify.
        for (int i = 0; i < kKeysPerKind; ++i) {
            const std::string sync = keyName(t, 's', i);
            const auto m = w.model.find(sync);
            expected[sync] = m == w.model.end() ? kAbsent : m->second;
            const std::string queued = keyName(t, 'q', i);
            const auto a = shared.acknowledged.find(queued);
            expected[queued] = a == shared.acknowledged.end() ? kAbsent : a->second;
        }
    }
    // Cleared before shared goes out of scope, so the pointer never dangles.
    g_shared = nullptr;
}

// One "key, tab, value" line per entry. No escaping is needed because the generated keys and
// values contain neither tabs nor newlines.
std::string serialise(const Expected& expected) {
    std::string out;
    for (const auto& e : expected) out += e.first + "\t" + e.second + "\n";
    return out;
}

Expected parse(const std::string& text) {
    Expected expected;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return left by CRLF line ends, which would otherwise become part of
        // the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) expected[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return expected;
}

}  // namespace stress
