// Table names of the value cache: what each new table costs in resident memory
// and time, and the lookup of a table's cache on the hit path, against the
// copy-on-write map it replaced (each new name published a copy of the whole map
// and kept the old copies), side by side in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cache.h"
#include "core/hashed_key.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::vector<std::string> tableNames(int count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) names.push_back("knc_bench_table_" + std::to_string(i));
    return names;
}

// Resident memory of the process in bytes (0 where it cannot be read).
double residentBytes() {
#if defined(__linux__)
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0;
#else
    return 0;
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The scheme it replaced, as it was: readers load the current map without a lock.
class CopyOnWriteTables {
public:
    typedef std::unordered_map<vccbs::KHashedKey, std::shared_ptr<vccbs::KBasicCCCache>,
                               vccbs::KHashedKeyHash>
        Map;
    CopyOnWriteTables() {
        m_versions.emplace_back(new Map());
        m_tables.store(m_versions.back().get());
    }
    vccbs::KBasicCCCache* find(std::string_view name) const {
        const Map* m = m_tables.load(std::memory_order_acquire);
        const auto it = m->find(vccbs::KHashedKey::probe(name));
        return it == m->end() ? nullptr : it->second.get();
    }
    vccbs::KBasicCCCache& cacheFor(std::string_view name) {
        if (vccbs::KBasicCCCache* c = find(name)) return *c;
        auto fresh = std::make_shared<vccbs::KBasicCCCache>();
        std::lock_guard<std::mutex> guard(m_mutex);
        const Map* current = m_tables.load(std::memory_order_relaxed);
        const auto it = current->find(vccbs::KHashedKey::probe(name));
        if (it != current->end()) return *it->second;
        std::unique_ptr<Map> next(new Map(*current));
        vccbs::KBasicCCCache* result =
            next->emplace(vccbs::KHashedKey(qn_mutable_string(name)), std::move(fresh)).first->second.get();
        m_versions.emplace_back(std::move(next));
        m_tables.store(m_versions.back().get(), std::memory_order_release);
        return *result;
    }

private:
    std::mutex m_mutex;
    std::atomic<const Map*> m_tables{nullptr};
    std::vector<std::unique_ptr<const Map>> m_versions;
};

// Memory and time of N new table names, each created by its first lookup. One
// iteration: a fresh manager, N lookups in new tables, the resident growth.
template <typename Tables>
void createTables(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> names = tableNames(count);
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        releaseFreedMemory();
        const double before = residentBytes();
        state.ResumeTiming();
        {
            Tables tables;
            for (const std::string& name : names) benchmark::DoNotOptimize(&tables.cacheFor(name));
            state.PauseTiming();
            grown = residentBytes() - before;
        }
        releaseFreedMemory();
        state.ResumeTiming();
    }
    state.counters["MB"] = grown / (1024.0 * 1024.0);
    state.counters["bytes_per_table"] = grown / count;
    state.SetItemsProcessed(state.iterations() * count);
}

void CreateTables_index(benchmark::State& state) { createTables<vccbs::KBasicCCCacheManager>(state); }
void CreateTables_copyOnWrite(benchmark::State& state) { createTables<CopyOnWriteTables>(state); }

BENCHMARK(CreateTables_index)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The old scheme only where it still fits (4,000 names already cost 713 MB).
BENCHMARK(CreateTables_copyOnWrite)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The hit path: finding the cache of a table that exists, among 1,000 and 2,000
// tables (what the old scheme can hold), from 1 and 8 threads.
template <typename Tables>
Tables& filled(int count) {
    static std::unordered_map<int, Tables*> made;
    static std::mutex mutex;
    std::lock_guard<std::mutex> guard(mutex);
    Tables*& t = made[count];
    if (!t) {
        t = new Tables();
        for (const std::string& name : tableNames(count)) t->cacheFor(name);
    }
    return *t;
}

template <typename Tables>
void findTable(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Tables& tables = filled<Tables>(count);
    const std::vector<std::string> names = tableNames(count);
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
    for (auto _ : state) benchmark::DoNotOptimize(&tables.cacheFor(names[i++ % names.size()]));
    state.SetItemsProcessed(state.iterations());
}

void FindTable_index(benchmark::State& state) { findTable<vccbs::KBasicCCCacheManager>(state); }
void FindTable_copyOnWrite(benchmark::State& state) { findTable<CopyOnWriteTables>(state); }

BENCHMARK(FindTable_index)->Arg(1000)->Arg(2000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(FindTable_copyOnWrite)->Arg(1000)->Arg(2000)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
