// End to end with the reference store, side by side with the same operations
// issued straight to SQLite: prepared statements, the store's schema, WAL, and
// the durability the store gives each operation (synchronous=NORMAL for
// setValue, FULL for queued writes). The raw side stores the very texts the
// library stores (encrypted keys and values), so both move the same bytes.
// Every write stores a value that differs from the one stored before: SQLite
// writes nothing for an identical overwrite, which would compare two no-ops.
//
// Pairs to compare (items per second):
//   Lib/value_cache_hit      - Raw/select
//   Lib/flushRead            - Raw/select       (Sdk/read: the store module alone)
//   Lib/setValue             - Raw/upsert_normal (Sdk/write: the store module alone)
//   Lib/flushWrite_queued    - Raw/upsert_full
//   Lib/batchWrite10k        - Raw/batchWrite10k + Crypt/encrypt10k
//     (a queued batch of 10,000 entries until its callback, against one raw
//     transaction at synchronous=FULL, the level of the store's batches, plus
//     the encryption of its keys and values measured alone)
//
// Syncs: on Linux every SQLite call of the process goes through the counting VFS
// of tests/support/sqlite/fault_vfs.h (the module shares the system's SQLite),
// and each benchmark reports its syncs per item (per batch for the batch pair).
// The durable pairs must sync alike: when the library side syncs less than the
// raw side (beyond the share of WAL checkpoints), its durable writes are not
// durable, and the benchmark fails (an error, exit status 1) instead of printing
// a ratio. Windows' module has its own SQLite, out of the VFS's reach.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "common/environment.h"
#include "common/raw_store.h"

#if !defined(_WIN32)
#include "support/sqlite/fault_vfs.h"
#define VCCBS_COUNT_SYNCS 1
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 1000;

using bench::setEnv;

std::string keyAt(int i) { return "bench/group/key" + std::to_string(i); }
// Two values per key; writes alternate between them, so each write changes the value.
std::string valueAt(int i, int variant) {
    return "value number " + std::to_string(i) +
           (variant ? " of the benchmark, changed" : " of the benchmark");
}

// The store's own form of a key and its two values, as the library hands them over.
struct Encoded {
    std::string key, value[2];
};
std::vector<Encoded> g_encoded;

// Which key a write goes to, and which of its two values: always the one that
// is not stored now. One per database (the library's, the raw one), since every
// benchmark of a side writes into the same file.
struct WriteAt {
    std::size_t key;
    int variant;
};
class Alternation {
public:
    WriteAt next() {
        const std::size_t k = m_next++ % kKeys;
        m_stored[k] ^= 1;
        return {k, m_stored[k]};
    }

private:
    std::size_t m_next = 0;
    std::vector<int> m_stored = std::vector<int>(kKeys, 0);  // every key starts at value 0
};
Alternation g_libWrites, g_rawWrites;

// Syncs per item of a benchmark, as a counter; 0 without the counting VFS.
long syncCount() {
#if VCCBS_COUNT_SYNCS
    return vccbs_test::fault_vfs::count(vccbs_test::fault_vfs::Call::Sync);
#else
    return 0;
#endif
}
void resetSyncs() {
#if VCCBS_COUNT_SYNCS
    vccbs_test::fault_vfs::reset();
#endif
}
void reportSyncs(benchmark::State& state, std::int64_t items) {
    state.counters["syncs_per_item"] = items > 0 ? static_cast<double>(syncCount()) / items : 0.0;
}

// Syncs per item of Raw/upsert_full, which runs before Lib/flushWrite_queued;
// negative until then. g_failed makes the exit status 1.
double g_rawFullSyncsPerItem = -1;
// Both sides also sync when a WAL checkpoint runs (two syncs per 1,000 pages of
// log, a few per thousand commits here), at moments that differ between two
// runs; a smaller difference than this per item is not a missing commit sync.
constexpr double kCheckpointShare = 0.02;
bool g_failed = false;

std::string g_rawPath;
std::string g_storePath;  // the store module's database

// The raw side (common/raw_store.h) on the raw store's file, given the encoded
// entries.
class RawStore : public bench::RawStore {
public:
    explicit RawStore(bool durable) : bench::RawStore(g_rawPath, durable) {}
    bool upsert(const Encoded& e, int variant, const char* table = "maintable") {
        return bench::RawStore::upsert(table, e.key, e.value[variant]);
    }
    // Every entry in one transaction, as the store writes a batch.
    bool upsertAll(const std::vector<Encoded>& entries, int variant, const char* table) {
        bool ok = exec("BEGIN IMMEDIATE");
        for (const Encoded& e : entries) ok = upsert(e, variant, table) && ok;
        return exec("COMMIT") && ok;
    }
};

void Lib_value_cache_hit(benchmark::State& state) {
    const vccbs::string key(keyAt(7)), def;
    vccbs::flushRead(key, def);  // fills the cache
    for (auto _ : state) benchmark::DoNotOptimize(vccbs::value(key, def));
    state.SetItemsProcessed(state.iterations());
}

void Lib_flushRead(benchmark::State& state) {
    std::vector<vccbs::string> keys;
    for (int i = 0; i < kKeys; ++i) keys.emplace_back(keyAt(i));
    const vccbs::string def;
    std::size_t i = 0;
    for (auto _ : state) {
        const vccbs::string v = vccbs::flushRead(keys[i++ % kKeys], def);
        if (v.empty()) state.SkipWithError("flushRead found no value");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

// The raw reads: one connection for every run, opened and prepared once with the
// module's settings, as the store module keeps its own, on the module's own
// database, so that both sides read the same pages in the same state: on the raw
// side's own file, filled with the same entries by other writes, the same calls
// read a fifth slower (5.3 against 4.3 us). Only the writes go to that file.
bench::RawStore& rawReader() {
    static bench::RawStore reader(g_storePath, false);
    return reader;
}

void Raw_select(benchmark::State& state) {
    bench::RawStore& raw = rawReader();
    std::size_t i = 0;
    for (auto _ : state)
        if (raw.select(g_encoded[i++ % kKeys].key).empty()) state.SkipWithError("raw select found no value");
    state.SetItemsProcessed(state.iterations());
}

// The plain keys and their two values, as hosts pass them.
struct PlainTexts {
    std::vector<vccbs::string> keys, values[2];
    PlainTexts() {
        for (int i = 0; i < kKeys; ++i) {
            keys.emplace_back(keyAt(i));
            values[0].emplace_back(valueAt(i, 0));
            values[1].emplace_back(valueAt(i, 1));
        }
    }
};

void Lib_setValue(benchmark::State& state) {
    const PlainTexts texts;
    resetSyncs();
    for (auto _ : state) {
        const WriteAt w = g_libWrites.next();
        if (!vccbs::setValue(texts.keys[w.key], texts.values[w.variant][w.key]))
            state.SkipWithError("setValue failed");
    }
    state.SetItemsProcessed(state.iterations());
    reportSyncs(state, state.iterations());
}

void Raw_upsert_normal(benchmark::State& state) {
    RawStore raw(false);
    resetSyncs();
    for (auto _ : state) {
        const WriteAt w = g_rawWrites.next();
        if (!raw.upsert(g_encoded[w.key], w.variant)) state.SkipWithError("raw upsert failed");
    }
    state.SetItemsProcessed(state.iterations());
    reportSyncs(state, state.iterations());
}

// The store module alone, given the encrypted texts: what the library adds to
// a store call is the difference to Lib_*, what the module adds to SQLite the
// difference to Raw_*.
void Sdk_read(benchmark::State& state) {
    ICCHandler* h = vccbs::basicService()->handler(vccbs::BSReadOptions());
    std::size_t i = 0;
    for (auto _ : state) {
        CCBuffer b{nullptr, 0};
        h->read("maintable", g_encoded[i++ % kKeys].key.c_str(), &b, 0);
        if (!b.data) state.SkipWithError("the store found no value");
        std::free(b.data);
    }
    state.SetItemsProcessed(state.iterations());
}

void Sdk_write(benchmark::State& state) {
    ICCHandler* h = vccbs::basicService()->handler(vccbs::BSReadOptions());
    resetSyncs();
    for (auto _ : state) {
        const WriteAt w = g_libWrites.next();
        const Encoded& e = g_encoded[w.key];
        if (!h->write("maintable", e.key.c_str(), e.value[w.variant].c_str(), false, 0))
            state.SkipWithError("the store failed a write");
    }
    state.SetItemsProcessed(state.iterations());
    reportSyncs(state, state.iterations());
}

struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    long remaining = 0;
    std::atomic<long> failed{0};
};
Pending g_pending;

void onWritten(bool ok, const vccbs::string&, const vccbs::string&, const vccbs::UserData&) {
    if (!ok) ++g_pending.failed;
    std::lock_guard<std::mutex> lock(g_pending.mutex);
    if (--g_pending.remaining == 0) g_pending.done.notify_all();
}

// One iteration queues a burst of writes and waits for the last callback.
constexpr int kBurst = 64;

void Lib_flushWrite_queued(benchmark::State& state) {
    const PlainTexts texts;
    const vccbs::UserData none;
    resetSyncs();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(g_pending.mutex);
            g_pending.remaining = kBurst;
        }
        for (int b = 0; b < kBurst; ++b) {
            const WriteAt w = g_libWrites.next();
            vccbs::flushWrite(texts.keys[w.key], texts.values[w.variant][w.key], &onWritten, none);
        }
        std::unique_lock<std::mutex> lock(g_pending.mutex);
        g_pending.done.wait(lock, [] { return g_pending.remaining == 0; });
    }
    const std::int64_t items = state.iterations() * kBurst;
    state.SetItemsProcessed(items);
    reportSyncs(state, items);
    if (g_pending.failed.load() != 0) state.SkipWithError("a queued write failed");
#if VCCBS_COUNT_SYNCS
    const double syncs = static_cast<double>(syncCount()) / static_cast<double>(items);
    if (g_rawFullSyncsPerItem < 0) {
        state.SkipWithError("Raw_upsert_full must run first: it gives the syncs to compare with");
        g_failed = true;
    } else if (syncs + kCheckpointShare < g_rawFullSyncsPerItem) {
        std::fprintf(stderr, "durable writes sync less than the raw side: %.3f against %.3f syncs per item\n",
                     syncs, g_rawFullSyncsPerItem);
        state.SkipWithError("the library side made fewer syncs than the raw side; no ratio to compare");
        g_failed = true;
    }
#endif
}

void Raw_upsert_full(benchmark::State& state) {
    RawStore raw(true);
    resetSyncs();
    for (auto _ : state)
        for (int b = 0; b < kBurst; ++b) {
            const WriteAt w = g_rawWrites.next();
            if (!raw.upsert(g_encoded[w.key], w.variant)) state.SkipWithError("raw upsert failed");
        }
    const std::int64_t items = state.iterations() * kBurst;
    state.SetItemsProcessed(items);
    reportSyncs(state, items);
#if VCCBS_COUNT_SYNCS
    g_rawFullSyncsPerItem = static_cast<double>(syncCount()) / static_cast<double>(items);
    if (g_rawFullSyncsPerItem < 1) {
        state.SkipWithError("synchronous=FULL made fewer than one sync per commit");
        g_failed = true;
    }
#endif
}

// ---- a batch of 10,000 entries ----------------------------------------------------

constexpr std::size_t kBatch = 10000;
constexpr int kBatchRuns = 20;
const char* const kBatchTable = "batch";

std::string batchKeyAt(std::size_t i) { return "batch/group/key" + std::to_string(i); }
std::string batchValueAt(std::size_t i, int variant) {
    return "batch value " + std::to_string(i) +
           (variant ? " of the benchmark, changed" : " of the benchmark");
}

// The batch's entries in clear (as the caller's collections, one per variant)
// and as the store keeps them. prepare() stores variant 0 on both sides; each
// batch then writes the variant not stored, so every batch changes every value.
std::vector<vccbs::VCCBasicMultiConfigs> g_batchClear(2);
std::vector<std::pair<vccbs::string, vccbs::string>> g_batchTexts[2];
std::vector<Encoded> g_batchEncoded;
int g_libBatchStored = 0, g_rawBatchStored = 0;

// Syncs per batch of Raw/batchWrite10k, which runs first; negative until then.
double g_rawSyncsPerBatch = -1;
// A WAL checkpoint makes up to three syncs (the log, the database, the header of
// the restarted log); the two sides may pass one more or one fewer checkpoint
// over a run. A 10,000-entry batch writes hundreds of pages, so checkpoints fall
// every few batches, but a missing commit sync costs one sync every batch.
constexpr double kCheckpointSyncs = 3;

bool libBatch(const vccbs::VCCBasicMultiConfigs& configs) {
    vccbs::BSBatchOptions options;  // the default crypt mode
    options.tableName = vccbs::string(kBatchTable);
    options.callback = &onWritten;
    {
        std::lock_guard<std::mutex> lock(g_pending.mutex);
        g_pending.remaining = 1;
    }
    if (!vccbs::basicService()->batchWrite(configs, options)) return false;
    std::unique_lock<std::mutex> lock(g_pending.mutex);
    g_pending.done.wait(lock, [] { return g_pending.remaining == 0; });
    return true;
}

void reportBatchSyncs(benchmark::State& state) {
    state.counters["syncs_per_batch"] =
        state.iterations() > 0 ? static_cast<double>(syncCount()) / static_cast<double>(state.iterations())
                               : 0.0;
    state.counters["ns_per_key"] =
        benchmark::Counter(static_cast<double>(kBatch) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Lib_batchWrite10k(benchmark::State& state) {
    g_pending.failed = 0;
    resetSyncs();
    for (auto _ : state) {
        g_libBatchStored ^= 1;
        if (!libBatch(g_batchClear[g_libBatchStored])) state.SkipWithError("batchWrite refused");
    }
    reportBatchSyncs(state);
    if (g_pending.failed.load() != 0) state.SkipWithError("a batch failed");
#if VCCBS_COUNT_SYNCS
    const double syncs = static_cast<double>(syncCount()) / static_cast<double>(state.iterations());
    const double shortfall = kCheckpointSyncs / static_cast<double>(state.iterations());
    if (g_rawSyncsPerBatch < 0) {
        state.SkipWithError("Raw_batchWrite10k must run first: it gives the syncs to compare with");
        g_failed = true;
    } else if (syncs + shortfall < g_rawSyncsPerBatch) {
        std::fprintf(stderr, "batches sync less than the raw side: %.3f against %.3f syncs per batch\n",
                     syncs, g_rawSyncsPerBatch);
        state.SkipWithError("the library side made fewer syncs than the raw side; no ratio to compare");
        g_failed = true;
    }
#endif
}

void Raw_batchWrite10k(benchmark::State& state) {
    RawStore raw(true);  // synchronous=FULL, the level of the store's batches
    resetSyncs();
    for (auto _ : state) {
        g_rawBatchStored ^= 1;
        if (!raw.upsertAll(g_batchEncoded, g_rawBatchStored, kBatchTable))
            state.SkipWithError("raw batch failed");
    }
    reportBatchSyncs(state);
#if VCCBS_COUNT_SYNCS
    g_rawSyncsPerBatch = static_cast<double>(syncCount()) / static_cast<double>(state.iterations());
    if (g_rawSyncsPerBatch < 1) {
        state.SkipWithError("synchronous=FULL made fewer than one sync per transaction");
        g_failed = true;
    }
#endif
}

// The batch's own encryption, alone: every key and value of a batch, as the
// store asks the service for them.
void Crypt_encrypt10k(benchmark::State& state) {
    vccbs::IBasicService* s = vccbs::basicService();
    int variant = 0;
    for (auto _ : state) {
        variant ^= 1;
        for (const auto& kv : g_batchTexts[variant]) {
            vccbs::string k, v;
            s->encryptKey(kv.first.data(), kv.first.size(), k, 0);
            s->encryptValue(kv.second.data(), kv.second.size(), v, 0);
            benchmark::DoNotOptimize(k);
            benchmark::DoNotOptimize(v);
        }
    }
    state.counters["ns_per_key"] =
        benchmark::Counter(static_cast<double>(kBatch) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(Lib_value_cache_hit);
BENCHMARK(Raw_select);
BENCHMARK(Sdk_read);
BENCHMARK(Lib_flushRead);
BENCHMARK(Lib_setValue);
BENCHMARK(Sdk_write);
BENCHMARK(Raw_upsert_normal);
// The raw side first: the library side compares its syncs with it.
BENCHMARK(Raw_upsert_full)->UseRealTime();
BENCHMARK(Lib_flushWrite_queued)->UseRealTime();
BENCHMARK(Raw_batchWrite10k)->Iterations(kBatchRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Lib_batchWrite10k)->Iterations(kBatchRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Crypt_encrypt10k)->Iterations(kBatchRuns)->Unit(benchmark::kMillisecond);

// A fresh store for the library and one for the raw side, in one folder.
bool prepare(const fs::path& dir) {
    fs::create_directories(dir / "registry");
    g_storePath = (dir / "store.db").string();
    setEnv("VCCSDK_STORE", g_storePath);
    setEnv("VCCBS_REGISTRY", (dir / "registry").string());
    setEnv("VCCBS_KEYSTORE", (dir / "keys").string());
    g_rawPath = (dir / "raw.db").string();

    vccbs::IBasicService* s = vccbs::basicService();
    if (!s || !s->handler(vccbs::BSReadOptions())) {
        std::fprintf(stderr, "the reference store is not available beside this program (addons/vccsdk)\n");
        return false;
    }
    RawStore raw(false);
    for (int i = 0; i < kKeys; ++i) {
        const std::string k = keyAt(i);
        Encoded e;
        vccbs::string ek;
        if (!s->encryptKey(k.data(), k.size(), ek, 0)) return false;
        e.key = ek.str();
        for (int variant = 0; variant < 2; ++variant) {
            const std::string v = valueAt(i, variant);
            vccbs::string ev;
            if (!s->encryptValue(v.data(), v.size(), ev, 0)) return false;
            e.value[variant] = ev.str();
        }
        g_encoded.push_back(e);
        if (!vccbs::setValue(vccbs::string(k), vccbs::string(valueAt(i, 0))) || !raw.upsert(e, 0))
            return false;
    }
    for (std::size_t i = 0; i < kBatch; ++i) {
        const std::string k = batchKeyAt(i);
        Encoded e;
        vccbs::string ek;
        if (!s->encryptKey(k.data(), k.size(), ek, 0)) return false;
        e.key = ek.str();
        for (int variant = 0; variant < 2; ++variant) {
            const std::string v = batchValueAt(i, variant);
            vccbs::string ev;
            if (!s->encryptValue(v.data(), v.size(), ev, 0)) return false;
            e.value[variant] = ev.str();
            g_batchTexts[variant].emplace_back(vccbs::string(k), vccbs::string(v));
            g_batchClear[variant].append(vccbs::string(k), vccbs::string(v));
        }
        g_batchEncoded.push_back(e);
    }
    return libBatch(g_batchClear[0]) && g_pending.failed.load() == 0 &&
           raw.upsertAll(g_batchEncoded, 0, kBatchTable);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("vccbs-e2e-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    benchmark::Initialize(&argc, argv);
#if VCCBS_COUNT_SYNCS
    // Before the first connection of either side.
    if (!vccbs_test::fault_vfs::install()) {
        std::fprintf(stderr, "cannot register the counting SQLite VFS\n");
        return 1;
    }
#endif
    if (!prepare(dir)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vccbs::clearBasicService();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return g_failed ? 1 : 0;
}
