// End to end with the reference store, side by side with the same operations
// issued straight to SQLite: prepared statements, the store's schema, WAL, and
// the durability the store gives each operation (synchronous=NORMAL for
// setValue, FULL for queued writes). The raw side stores the very texts the
// library stores (encrypted keys and values), so both move the same bytes.
//
// Pairs to compare (items per second):
//   Lib/value_cache_hit      - Raw/select
//   Lib/flushRead            - Raw/select       (Sdk/read: the store module alone)
//   Lib/setValue             - Raw/upsert_normal (Sdk/write: the store module alone)
//   Lib/flushWrite_queued    - Raw/upsert_full
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 1000;

void setEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::string keyAt(int i) { return "bench/group/key" + std::to_string(i); }
std::string valueAt(int i) { return "value number " + std::to_string(i) + " of the benchmark"; }

// The store's own form of a key and a value, as the library hands them over.
struct Encoded {
    std::string key, value;
};
std::vector<Encoded> g_encoded;

std::string g_rawPath;

// A raw connection like one of the store's.
class RawStore {
public:
    explicit RawStore(bool durable) {
        sqlite3_open_v2(g_rawPath.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(m_db, 10000);
        sqlite3_exec(m_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(
            m_db,
            "CREATE TABLE IF NOT EXISTS entries(tbl TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY(tbl, key)) WITHOUT ROWID",
            nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL", nullptr,
                     nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT value FROM entries WHERE tbl = ?1 AND key = ?2", -1, &m_select,
                           nullptr);
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO entries(tbl, key, value) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(tbl, key) DO UPDATE SET value = excluded.value",
                           -1, &m_upsert, nullptr);
    }
    ~RawStore() {
        sqlite3_finalize(m_select);
        sqlite3_finalize(m_upsert);
        sqlite3_close(m_db);
    }
    bool upsert(const Encoded& e) {
        sqlite3_bind_text(m_upsert, 1, "maintable", 9, SQLITE_STATIC);
        sqlite3_bind_text(m_upsert, 2, e.key.data(), static_cast<int>(e.key.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_upsert, 3, e.value.data(), static_cast<int>(e.value.size()), SQLITE_STATIC);
        const bool ok = sqlite3_step(m_upsert) == SQLITE_DONE;
        sqlite3_reset(m_upsert);
        return ok;
    }
    std::size_t select(const Encoded& e) {
        sqlite3_bind_text(m_select, 1, "maintable", 9, SQLITE_STATIC);
        sqlite3_bind_text(m_select, 2, e.key.data(), static_cast<int>(e.key.size()), SQLITE_STATIC);
        std::size_t n = 0;
        if (sqlite3_step(m_select) == SQLITE_ROW) {
            // Copied out, as the store copies a value for its caller.
            std::string v(reinterpret_cast<const char*>(sqlite3_column_text(m_select, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(m_select, 0)));
            n = v.size();
        }
        sqlite3_reset(m_select);
        return n;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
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

void Raw_select(benchmark::State& state) {
    RawStore raw(false);
    std::size_t i = 0;
    for (auto _ : state)
        if (raw.select(g_encoded[i++ % kKeys]) == 0) state.SkipWithError("raw select found no value");
    state.SetItemsProcessed(state.iterations());
}

void Lib_setValue(benchmark::State& state) {
    std::vector<vccbs::string> keys, values;
    for (int i = 0; i < kKeys; ++i) {
        keys.emplace_back(keyAt(i));
        values.emplace_back(valueAt(i));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % kKeys;
        if (!vccbs::setValue(keys[k], values[k])) state.SkipWithError("setValue failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void Raw_upsert_normal(benchmark::State& state) {
    RawStore raw(false);
    std::size_t i = 0;
    for (auto _ : state)
        if (!raw.upsert(g_encoded[i++ % kKeys])) state.SkipWithError("raw upsert failed");
    state.SetItemsProcessed(state.iterations());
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
    std::size_t i = 0;
    for (auto _ : state) {
        const Encoded& e = g_encoded[i++ % kKeys];
        if (!h->write("maintable", e.key.c_str(), e.value.c_str(), false, 0))
            state.SkipWithError("the store failed a write");
    }
    state.SetItemsProcessed(state.iterations());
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
    std::vector<vccbs::string> keys, values;
    for (int i = 0; i < kKeys; ++i) {
        keys.emplace_back(keyAt(i));
        values.emplace_back(valueAt(i));
    }
    const vccbs::UserData none;
    std::size_t i = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(g_pending.mutex);
            g_pending.remaining = kBurst;
        }
        for (int n = 0; n < kBurst; ++n) {
            const std::size_t k = i++ % kKeys;
            vccbs::flushWrite(keys[k], values[k], &onWritten, none);
        }
        std::unique_lock<std::mutex> lock(g_pending.mutex);
        g_pending.done.wait(lock, [] { return g_pending.remaining == 0; });
    }
    if (g_pending.failed.load() != 0) state.SkipWithError("a queued write failed");
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void Raw_upsert_full(benchmark::State& state) {
    RawStore raw(true);
    std::size_t i = 0;
    for (auto _ : state)
        for (int n = 0; n < kBurst; ++n)
            if (!raw.upsert(g_encoded[i++ % kKeys])) state.SkipWithError("raw upsert failed");
    state.SetItemsProcessed(state.iterations() * kBurst);
}

BENCHMARK(Lib_value_cache_hit);
BENCHMARK(Raw_select);
BENCHMARK(Sdk_read);
BENCHMARK(Lib_flushRead);
BENCHMARK(Lib_setValue);
BENCHMARK(Sdk_write);
BENCHMARK(Raw_upsert_normal);
BENCHMARK(Lib_flushWrite_queued)->UseRealTime();
BENCHMARK(Raw_upsert_full)->UseRealTime();

// A fresh store for the library and one for the raw side, in one folder.
bool prepare(const fs::path& dir) {
    fs::create_directories(dir / "registry");
    setEnv("VCCSDK_STORE", (dir / "store.db").string());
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
        const std::string k = keyAt(i), v = valueAt(i);
        vccbs::string ek, ev;
        if (!s->encryptKey(k.data(), k.size(), ek, 0) || !s->encryptValue(v.data(), v.size(), ev, 0))
            return false;
        g_encoded.push_back({ek.str(), ev.str()});
        if (!vccbs::setValue(vccbs::string(k), vccbs::string(v)) || !raw.upsert(g_encoded.back()))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("vccbs-e2e-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    benchmark::Initialize(&argc, argv);
    if (!prepare(dir)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vccbs::clearBasicService();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
