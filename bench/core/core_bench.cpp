// The value cache, the cached read of a value and the worker's hand-off, each
// next to the plain mechanism it is measured against, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <vccbs/vccbs.h>

#include "common/cores.h"
#include "core/cache.h"
#include "core/work_items.h"
#include "core/worker.h"

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeys = 1024;
const char kTable[] = "maintable";

std::string keyOf(int i) { return "bench/common/key" + std::to_string(i); }
// 8 to 40 characters.
std::string valueOf(int i) { return std::string(8 + i % 33, static_cast<char>('a' + i % 26)); }

vccbs::KBasicCCCacheManager& cache() {
    static vccbs::KBasicCCCacheManager* c = [] {
        auto* m = new vccbs::KBasicCCCacheManager();
        for (int i = 0; i < kKeys; ++i) m->store(kTable, keyOf(i).c_str(), valueOf(i).c_str());
        return m;
    }();
    return *c;
}

std::vector<qn_mutable_string>& keys() {
    static std::vector<qn_mutable_string>* k = [] {
        auto* v = new std::vector<qn_mutable_string>();
        for (int i = 0; i < kKeys; ++i) v->emplace_back(keyOf(i).c_str());
        return v;
    }();
    return *k;
}

// The plain alternatives: a bare map, and one map under a reader-writer lock.
// Every side of a comparison gives a fresh copy of the value per lookup, as
// vccbs::value returns one.
struct SharedMutexMap {
    std::shared_mutex lock;
    std::unordered_map<std::string, std::string> values;
    bool lookup(const std::string& key, std::string& out) {
        std::shared_lock<std::shared_mutex> guard(lock);
        auto it = values.find(key);
        if (it == values.end()) return false;
        out = it->second;
        return true;
    }
};

SharedMutexMap& plainMap() {
    static SharedMutexMap* m = [] {
        auto* p = new SharedMutexMap();
        for (int i = 0; i < kKeys; ++i) p->values[keyOf(i)] = valueOf(i);
        return p;
    }();
    return *m;
}

std::vector<std::string>& plainKeys() {
    static std::vector<std::string>* k = [] {
        auto* v = new std::vector<std::string>();
        for (int i = 0; i < kKeys; ++i) v->push_back(keyOf(i));
        return v;
    }();
    return *k;
}

// ---- Cache hits ------------------------------------------------------------------

void CacheHit(benchmark::State& state) {
    auto& c = cache();
    auto& k = keys();
    const qn_mutable_string table(kTable);
    int i = state.thread_index() * 97;
    for (auto _ : state) {
        qn_mutable_string out;
        benchmark::DoNotOptimize(c.lookup(table, k[i++ & (kKeys - 1)], out));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void SharedMutexMapHit(benchmark::State& state) {
    auto& m = plainMap();
    auto& k = plainKeys();
    int i = state.thread_index() * 97;
    for (auto _ : state) {
        std::string out;
        benchmark::DoNotOptimize(m.lookup(k[i++ & (kKeys - 1)], out));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// A bare std::unordered_map find, no lock: what a cached read cannot beat.
void BareMapHit(benchmark::State& state) {
    const auto& m = plainMap().values;
    auto& k = plainKeys();
    int i = state.thread_index() * 97;
    for (auto _ : state) {
        const auto it = m.find(k[i++ & (kKeys - 1)]);
        std::string out = it == m.end() ? std::string() : it->second;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// The thread count of the many-thread rows: 12 where the affinity mask holds 12
// cores or more, else the mask's count.
int manyThreads() { return std::min(bench::usableCores(), 12); }

void threadCounts(benchmark::internal::Benchmark* b) {
    b->Threads(1);
    if (manyThreads() > 1) b->Threads(manyThreads());
    b->UseRealTime();
}

BENCHMARK(CacheHit)->Apply(threadCounts);
BENCHMARK(SharedMutexMapHit)->Apply(threadCounts);
BENCHMARK(BareMapHit)->Apply(threadCounts);

// ---- A cached value through the exported function --------------------------------

void prepareService() {
    static bool ready = [] {
        vccbs::IBasicService* s = vccbs::basicService();
        // Without a store behind the service the write answers false, and the
        // value stays in the cache: exactly a cached read afterwards.
        for (int i = 0; i < kKeys; ++i)
            s->setValue(keyOf(i).c_str(), valueOf(i).c_str(), vccbs::BSWriteOptions());
        return true;
    }();
    benchmark::DoNotOptimize(ready);
}

void ValueCached(benchmark::State& state) {
    prepareService();
    auto& k = keys();
    const qn_mutable_string fallback("default");
    const vccbs::BSReadOptions options;
    int i = state.thread_index() * 97;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vccbs::value(k[i++ & (kKeys - 1)], fallback, options));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ValueCached)->Apply(threadCounts);

// ---- A store while 14 threads look up --------------------------------------------

// The readers run for at most two seconds: a lock that lets readers starve a
// writer would otherwise keep the store waiting for as long as they run. Only the
// stores that completed while the readers ran are counted.
template <class Lookup, class Store>
void storeUnderReaders(benchmark::State& state, Lookup lookup, Store store) {
    std::atomic<bool> stop{false};
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> readers;
    for (int t = 0; t < 14; ++t) {
        readers.emplace_back([&, t] {
            int i = t * 97;
            while (!stop.load(std::memory_order_relaxed)) {
                lookup(i++ & (kKeys - 1));
                if ((i & 255) == 0 && Clock::now() >= deadline) break;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (start >= deadline) stop = true;
        store(i++ & (kKeys - 1));
        const auto end = Clock::now();
        if (end < deadline) micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    stop = true;
    for (auto& r : readers) r.join();
    state.counters["stores_while_reading"] = static_cast<double>(micros.size());
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

void CacheStoreUnder14Readers(benchmark::State& state) {
    auto& c = cache();
    auto& k = keys();
    const qn_mutable_string table(kTable);
    storeUnderReaders(
        state,
        [&](int i) {
            qn_mutable_string out;
            benchmark::DoNotOptimize(c.lookup(table, k[i], out));
        },
        [&](int i) { c.store(table, k[i], valueOf(i).c_str()); });
}

void SharedMutexStoreUnder14Readers(benchmark::State& state) {
    auto& m = plainMap();
    auto& k = plainKeys();
    storeUnderReaders(
        state,
        [&](int i) {
            std::string out;
            benchmark::DoNotOptimize(m.lookup(k[i], out));
        },
        [&](int i) {
            std::unique_lock<std::shared_mutex> guard(m.lock);
            m.values[k[i]] = valueOf(i);
        });
}

BENCHMARK(CacheStoreUnder14Readers)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SharedMutexStoreUnder14Readers)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- Queue hand-off ----------------------------------------------------------------

std::atomic<long long> g_processedAt{0};
std::atomic<long> g_workerTid{0};

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void stamp(bool, const qn_mutable_string&, const qn_mutable_string&, const vccbs::UserData&) {
#if defined(__linux__)
    g_workerTid = static_cast<long>(syscall(SYS_gettid));
#endif
    g_processedAt.store(nowNs(), std::memory_order_release);
}

// The worker of an earlier design, side by side: no notification on push, an idle
// wait of 10 ms.
class PollingWorker {
public:
    PollingWorker() : m_thread([this] { loop(); }) {}
    ~PollingWorker() {
        m_running = false;
        m_thread.join();
    }
    void push(vccbs::KAsyncItem item) {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(std::move(item));
    }

private:
    void loop() {
        while (m_running) {
            vccbs::KAsyncItem item;
            {
                std::lock_guard<std::mutex> lock(m_queueLock);
                if (!m_queue.empty()) {
                    item = m_queue.front();
                    m_queue.pop_front();
                }
            }
            if (item) {
                vccbs::processAsyncItem(item);
                continue;
            }
            std::unique_lock<std::mutex> lock(m_waitMutex);
            m_wakeUp.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    std::atomic<bool> m_running{true};
    std::mutex m_queueLock;
    std::deque<vccbs::KAsyncItem> m_queue;
    std::mutex m_waitMutex;
    std::condition_variable m_wakeUp;
    std::thread m_thread;
};

// The plain mechanism: a queue under a mutex and a condition variable, woken on
// every push, doing the same work per item. What the library's worker adds to a
// hand-off is the difference; the rest is the machine waking an idle thread.
class CondvarWorker {
public:
    CondvarWorker() : m_thread([this] { loop(); }) {}
    ~CondvarWorker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
        }
        m_wakeUp.notify_one();
        m_thread.join();
    }
    void push(vccbs::KAsyncItem item) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(item));
        }
        m_wakeUp.notify_one();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wakeUp.wait(lock, [this] { return !m_queue.empty() || !m_running; });
            if (m_queue.empty()) return;
            vccbs::KAsyncItem item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            vccbs::processAsyncItem(item);
            lock.lock();
        }
    }
    bool m_running = true;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::deque<vccbs::KAsyncItem> m_queue;
    std::thread m_thread;
};

#if defined(__linux__)
long contextSwitches(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}
#endif

template <class Worker>
void handOff(benchmark::State& state, Worker& worker) {
    prepareService();
    std::vector<double> micros;
    const vccbs::BSWriteOptions options;
    for (auto _ : state) {
        auto item = std::make_shared<vccbs::KFlushWriteData>(vccbs::basicService(), false, stamp, "bench/a",
                                                             "v", options, vccbs::UserData());
        g_processedAt = 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the worker go idle
        const long long start = nowNs();
        worker.push(item);
        long long done;
        while ((done = g_processedAt.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
        micros.push_back((done - start) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
#if defined(__linux__)
    // Wake-ups of the idle worker thread over half a second.
    const long tid = g_workerTid;
    const long before = contextSwitches(tid);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.counters["idle_wakeups_per_s"] = (contextSwitches(tid) - before) * 2.0;
#endif
}

void WorkerHandOff(benchmark::State& state) {
    vccbs::KAsyncWorker worker;
    worker.start();
    handOff(state, worker);
}

void CondvarWorkerHandOff(benchmark::State& state) {
    CondvarWorker worker;
    handOff(state, worker);
}

void PollingWorkerHandOff(benchmark::State& state) {
    PollingWorker worker;
    handOff(state, worker);
}

// 3,000 hand-offs, so that the 99th percentile is the 30th-slowest, not the third.
BENCHMARK(WorkerHandOff)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(CondvarWorkerHandOff)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PollingWorkerHandOff)->Iterations(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
