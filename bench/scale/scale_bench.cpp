// The library on the reference store at one size, given as --scale_keys=N
// (default 1,000; scripts/bench.sh runs 1,000, 100,000 and 1,000,000), side by
// side with the same work issued straight to SQLite on a store of the same
// entries. Each pair does the same work:
//   Lib/flushRead (one pass over every key)  - Raw/select + Crypt/encryptKey +
//                                              Crypt/decryptValue, each alone
//                                              (Raw/road: the three in one loop;
//                                              Raw/road_map: that loop keeping what
//                                              it read in a bare unordered_map)
//   Lib/value_hit (every key cached by the pass above)
//                                            - Bare/map_hit: a bare unordered_map
//                                              of the same entries, same order
//   Lib/tableKeys                            - Raw/tableKeys: SELECT key, each
//                                              key decrypted by the service into
//                                              the same std::list of the string type
// The pass of the flushRead group is taken in kSlices slices: slice r of every
// benchmark of the group reads the same keys, and the slices run in rounds (each
// round's order turned by one), so that the machine's drift over a run, which is
// larger than the difference measured, falls on all sides alike. Every key is
// still read first by Lib/flushRead on a cache that grows as in one pass, and
// the sum of the slices is the work of one pass. Per-key figures are the counter
// ns_per_key; Lib/tableKeys also reports
// db_bytes_per_key of the store's file. (The batchWrite pair is in bench/e2e,
// whose syncs are counted.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "common/environment.h"
#include "common/raw_store.h"

namespace {

namespace fs = std::filesystem;

// The stores are filled in batches of this many entries.
constexpr std::size_t kBatch = 10000;
// Slices of the flushRead group's pass (see above).
constexpr int kSlices = 5;
std::size_t g_keys = 1000;
fs::path g_dir;

using bench::setEnv;

std::string keyAt(std::size_t i) { return "scale/group/key" + std::to_string(i); }
std::string valueAt(std::size_t i) { return "value number " + std::to_string(i) + " of the scale benchmark"; }

struct Encoded {
    std::string key, value;
};
std::vector<vccbs::string> g_clearKeys;
std::vector<Encoded> g_encoded;

vccbs::IBasicService* service() { return vccbs::basicService(); }

Encoded encode(const std::string& k, const std::string& v) {
    vccbs::string ek, ev;
    if (!service()->encryptKey(k.data(), k.size(), ek, 0) ||
        !service()->encryptValue(v.data(), v.size(), ev, 0))
        std::abort();
    return {ek.str(), ev.str()};
}

// Every entry in one transaction, as the store writes a batch.
bool upsertAll(bench::RawStore& raw, const std::vector<Encoded>& entries) {
    bool ok = raw.exec("BEGIN IMMEDIATE");
    for (const Encoded& e : entries) ok = raw.upsert("maintable", e.key, e.value) && ok;
    return raw.exec("COMMIT") && ok;
}

// Every key of the table, decrypted by the service, appended to keys.
bool rawTableKeys(bench::RawStore& raw, std::list<vccbs::string>& keys) {
    vccbs::IBasicService* s = service();
    return raw.forEachKey("maintable", [&](const char* key, std::size_t length) {
        vccbs::string clear;
        if (s->decryptKey(key, length, clear, 0)) keys.push_back(clear);
    });
}

bench::RawStore* g_raw = nullptr;

void perKey(benchmark::State& state, double keysPerIteration) {
    state.counters["ns_per_key"] =
        benchmark::Counter(keysPerIteration * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["keys"] = static_cast<double>(g_keys);
}

// ---- one key -------------------------------------------------------------------

// One slice of a member of the flushRead group: read(k) for the keys from where
// the member's last slice ended (next, the member's own), one per iteration.
template <class Read>
void runSlice(benchmark::State& state, std::size_t& next, Read&& read) {
    std::size_t i = next;
    for (auto _ : state) read(i++ % g_keys);
    next = i;
    perKey(state, 1);
}

// Keys read by Lib_flushRead so far, which is also where its next slice starts
// (all are cached once it reaches g_keys).
std::size_t g_libReads = 0;

void Lib_flushRead(benchmark::State& state) {
    const vccbs::string def;
    runSlice(state, g_libReads, [&](std::size_t k) {
        const vccbs::string v = vccbs::flushRead(g_clearKeys[k], def);
        if (v.empty()) state.SkipWithError("flushRead found no value");
        benchmark::DoNotOptimize(v);
    });
}

void Raw_select(benchmark::State& state) {
    static std::size_t next = 0;
    runSlice(state, next, [&](std::size_t k) {
        const std::string v = g_raw->select(g_encoded[k].key);
        if (v.empty()) state.SkipWithError("raw select found no value");
        benchmark::DoNotOptimize(v);
    });
}

// The three parts in one go, without the library around them: the key
// encrypted, selected by, the value decrypted.
vccbs::string rawRoad(const vccbs::string& key) {
    vccbs::string ek;
    service()->encryptKey(key.data(), key.size(), ek, 0);
    const std::string v = g_raw->select(ek.view());
    vccbs::string out;
    service()->decryptValue(v.data(), v.size(), out, 0);
    return out;
}

// The three parts in one loop. What it costs beyond the three alone is their
// mixing (each evicts the others' code and data from the processor's caches),
// which the library's road pays too.
void Raw_road(benchmark::State& state) {
    static std::size_t next = 0;
    runSlice(state, next, [&](std::size_t k) {
        const vccbs::string out = rawRoad(g_clearKeys[k]);
        if (out.empty()) state.SkipWithError("raw road found no value");
        benchmark::DoNotOptimize(out);
    });
}

// The same road keeping what it read in a bare unordered_map, as flushRead
// keeps it in the cache: the work of flushRead done with standard parts.
std::unordered_map<std::string, std::string> g_roadMap;
void Raw_roadMap(benchmark::State& state) {
    static std::size_t next = 0;
    runSlice(state, next, [&](std::size_t k) {
        const vccbs::string& key = g_clearKeys[k];
        const vccbs::string out = rawRoad(key);
        if (out.empty()) state.SkipWithError("raw road found no value");
        g_roadMap.insert_or_assign(std::string(key.data(), key.size()), std::string(out.data(), out.size()));
        benchmark::DoNotOptimize(out);
    });
}

// The store module alone, given the encrypted key: what the module adds to SQLite
// is the difference to Raw/select, what the library adds the rest of Lib/flushRead.
void Sdk_read(benchmark::State& state) {
    static std::size_t next = 0;
    ICCHandler* h = service()->handler(vccbs::BSReadOptions());
    runSlice(state, next, [&](std::size_t k) {
        CCBuffer b{nullptr, 0};
        h->read("maintable", g_encoded[k].key.c_str(), &b, 0);
        if (!b.data) state.SkipWithError("the store found no value");
        std::free(b.data);
    });
}

void Crypt_encryptKey(benchmark::State& state) {
    static std::size_t next = 0;
    runSlice(state, next, [&](std::size_t k) {
        const vccbs::string& key = g_clearKeys[k];
        vccbs::string out;
        service()->encryptKey(key.data(), key.size(), out, 0);
        benchmark::DoNotOptimize(out);
    });
}

void Crypt_decryptValue(benchmark::State& state) {
    static std::size_t next = 0;
    runSlice(state, next, [&](std::size_t k) {
        const std::string& v = g_encoded[k].value;
        vccbs::string out;
        service()->decryptValue(v.data(), v.size(), out, 0);
        benchmark::DoNotOptimize(out);
    });
}

void Lib_value_hit(benchmark::State& state) {
    const vccbs::string def;
    // Every key read by Lib_flushRead is cached; the rest (when a filter left
    // it out) is read here, before the timing.
    for (std::size_t k = g_libReads; k < g_keys; ++k) vccbs::flushRead(g_clearKeys[k], def);
    g_libReads = std::max(g_libReads, g_keys);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vccbs::value(g_clearKeys[(i += 7919) % g_keys], def));
    }
    perKey(state, 1);
}

// The same hits on a bare std::unordered_map of the same entries, no lock, a
// fresh copy of the value per hit as vccbs::value returns one.
void Bare_map_hit(benchmark::State& state) {
    std::unordered_map<std::string, std::string> map;
    std::vector<std::string> keys;
    keys.reserve(g_keys);
    for (std::size_t i = 0; i < g_keys; ++i) {
        keys.push_back(keyAt(i));
        map.emplace(keyAt(i), valueAt(i));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const auto it = map.find(keys[(i += 7919) % g_keys]);
        std::string v = it == map.end() ? std::string() : it->second;
        benchmark::DoNotOptimize(v);
    }
    perKey(state, 1);
}

// ---- the whole table -------------------------------------------------------------

double dbBytes(const fs::path& db) {
    std::error_code ec;
    double total = 0;
    for (const char* suffix : {"", "-wal"}) {
        const auto size = fs::file_size(db.string() + suffix, ec);
        if (!ec) total += static_cast<double>(size);
    }
    return total;
}

void Lib_tableKeys(benchmark::State& state) {
    for (auto _ : state) {
        std::list<vccbs::string> keys;
        if (!service()->tableKeys(keys, vccbs::BSReadOptions()) || keys.size() != g_keys)
            state.SkipWithError("tableKeys gave the wrong keys");
        benchmark::DoNotOptimize(keys);
    }
    perKey(state, static_cast<double>(g_keys));
    state.counters["db_bytes_per_key"] = dbBytes(g_dir / "store.db") / static_cast<double>(g_keys);
}

void Raw_tableKeys(benchmark::State& state) {
    for (auto _ : state) {
        std::list<vccbs::string> keys;
        if (!rawTableKeys(*g_raw, keys) || keys.size() != g_keys)
            state.SkipWithError("raw key listing failed");
        benchmark::DoNotOptimize(keys);
    }
    perKey(state, static_cast<double>(g_keys));
    state.counters["db_bytes_per_key"] = dbBytes(g_dir / "raw.db") / static_cast<double>(g_keys);
}

// A fresh store for the library and one for the raw side with the same entries.
bool prepare() {
    fs::create_directories(g_dir / "registry");
    setEnv("VCCSDK_STORE", (g_dir / "store.db").string());
    setEnv("VCCBS_REGISTRY", (g_dir / "registry").string());
    setEnv("VCCBS_KEYSTORE", (g_dir / "keys").string());
    vccbs::IBasicService* s = service();
    ICCHandler* h = s ? s->handler(vccbs::BSReadOptions()) : nullptr;
    if (!h) {
        std::fprintf(stderr, "the reference store is not available beside this program (addons/vccsdk)\n");
        return false;
    }
    g_raw = new bench::RawStore((g_dir / "raw.db").string(), false);
    for (std::size_t first = 0; first < g_keys; first += kBatch) {
        vccbs::VCCBasicMultiConfigs configs;
        std::vector<Encoded> encoded;
        for (std::size_t i = first; i < g_keys && i < first + kBatch; ++i) {
            g_clearKeys.emplace_back(keyAt(i));
            configs.append(g_clearKeys.back(), vccbs::string(valueAt(i)));
            encoded.push_back(encode(keyAt(i), valueAt(i)));
        }
        // The store encrypts as a single write with crypt mode 0 does.
        if (!h->batchWrite("maintable", configs.getConfigs(), true, 0)) return false;
        if (!upsertAll(*g_raw, encoded)) return false;
        g_encoded.insert(g_encoded.end(), encoded.begin(), encoded.end());
    }
    return true;
}

void registerAll() {
    // At least 50,000 reads, so that small stores give steady figures: a pass over
    // every key, repeated, taken in slices.
    const std::size_t pass = g_keys < 50000 ? 50000 : g_keys;
    const auto slice = static_cast<benchmark::IterationCount>((pass + kSlices - 1) / kSlices);
    const benchmark::IterationCount lists = g_keys >= 100000 ? 2 : 50;
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } group[] = {{"Lib/flushRead", Lib_flushRead},
                 {"Raw/select", Raw_select},
                 {"Raw/road", Raw_road},
                 {"Raw/road_map", Raw_roadMap},
                 {"Sdk/read", Sdk_read},
                 {"Crypt/encryptKey", Crypt_encryptKey},
                 {"Crypt/decryptValue", Crypt_decryptValue}};
    const std::size_t members = sizeof group / sizeof group[0];
    for (int round = 0; round < kSlices; ++round) {
        for (std::size_t j = 0; j < members; ++j) {
            const auto& b = group[(j + static_cast<std::size_t>(round)) % members];
            benchmark::RegisterBenchmark(
                (std::string(b.name) + "/slice:" + std::to_string(round + 1)).c_str(), b.run)
                ->Iterations(slice);
        }
    }
    benchmark::RegisterBenchmark("Lib/value_hit", Lib_value_hit);
    benchmark::RegisterBenchmark("Bare/map_hit", Bare_map_hit);
    benchmark::RegisterBenchmark("Lib/tableKeys", Lib_tableKeys)
        ->Iterations(lists)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Raw/tableKeys", Raw_tableKeys)
        ->Iterations(lists)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    // --scale_keys=N is ours; the rest goes to the benchmark library.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--scale_keys=", 13) == 0) {
            g_keys = static_cast<std::size_t>(std::strtoull(argv[i] + 13, nullptr, 10));
            if (g_keys == 0) g_keys = 1;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    g_dir =
        fs::temp_directory_path() /
        ("vccbs-scale-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    benchmark::Initialize(&count, args.data());
    int code = 0;
    if (prepare()) {
        registerAll();
        benchmark::RunSpecifiedBenchmarks();
    } else {
        code = 1;
    }
    benchmark::Shutdown();
    vccbs::clearBasicService();
    delete g_raw;
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return code;
}
