// Heap bytes per cached entry of the value cache at 1,000, 100,000 and
// 1,000,000 entries, against a bare std::unordered_map<std::string, std::string>
// holding the same keys and values; both measured as the growth of the bytes the
// C heap has handed out (glibc's mallinfo2), so neither side's allocator slack
// is left out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/cache.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The store's keys and values as the scale benchmark writes them.
std::string keyAt(std::size_t i) { return "scale/group/key" + std::to_string(i); }
std::string valueAt(std::size_t i) { return "value number " + std::to_string(i) + " of the scale benchmark"; }

double heapInUse() {
#if defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
#else
    return 0;
#endif
}

void CacheBytesPerEntry(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    double perEntry = 0;
    for (auto _ : state) {
        const qn_mutable_string table("maintable");
        const double before = heapInUse();
        auto* cache = new vccbs::KBasicCCCacheManager();
        // Fresh strings per entry, as a read from the store gives them; they go
        // when the store returns, and the cache keeps what it needs.
        for (std::size_t i = 0; i < n; ++i)
            cache->store(table, qn_mutable_string(keyAt(i)), qn_mutable_string(valueAt(i)));
        state.PauseTiming();
        perEntry = (heapInUse() - before) / static_cast<double>(n);
        delete cache;
        state.ResumeTiming();
    }
    state.counters["bytes_per_entry"] = perEntry;
}

void BareMapBytesPerEntry(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    double perEntry = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        auto* map = new std::unordered_map<std::string, std::string>();
        for (std::size_t i = 0; i < n; ++i) map->emplace(keyAt(i), valueAt(i));
        state.PauseTiming();
        perEntry = (heapInUse() - before) / static_cast<double>(n);
        delete map;
        state.ResumeTiming();
    }
    state.counters["bytes_per_entry"] = perEntry;
}

BENCHMARK(CacheBytesPerEntry)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BareMapBytesPerEntry)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
