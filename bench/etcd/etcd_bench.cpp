// The etcd backend through the library, side by side with the same etcd calls
// made directly: one reused libcurl handle per thread, the same JSON requests
// (a put of the stored key and value, a linearizable range of the stored key),
// the same endpoint. Both sides store the very texts the library stores
// (encrypted keys and values), each under keys of its own, and every write
// changes the value its key holds, across repetitions too.
//
// Pairs (items per second, and the p50 / p99 latency of one call in µs):
//   Lib/setValue   - Raw/put     (one put request each)
//   Lib/flushRead  - Raw/range   (one range request each)
// at 1 and 8 threads;
//   Lib/batchWrite1000 - Raw/txn1000  (1,000 puts: the library's batch, split by
//                                      the module, against the same parts of at
//                                      most 128 operations sent directly)
// and whole processes, one command each (the store module's mirror and settings
// check already made by an earlier process, as on a machine in use):
//   Proc/vccbsSet      - Proc/curlPut    (`vccbs set` against `curl` with the put)
//   Proc/vccbsGetFlush - Proc/curlRange  (`vccbs get --flush` against `curl` with the range)
// Every side talks to the same one member. The cluster (three members on free loopback ports, data on
// tmpfs) is started before and stopped after the run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "common/environment.h"
#include "etcd_cluster.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 1000;
const char* const kPrefix = "/bench/";
std::string g_endpoint;

std::string keyAt(int i) { return "bench/group/key" + std::to_string(i); }
std::string valueAt(int i, int variant) {
    return "value number " + std::to_string(i) +
           (variant ? " of the benchmark, changed" : " of the benchmark");
}

// The stored form of each key and its two values, as the library hands them
// over; the raw side writes the same texts under a prefix of its own, so that
// neither side's writes change what the other's next write finds.
const char* const kRawPrefix = "/bench-raw/";
struct Encoded {
    std::string etcdKey, rawKey, value[2];
};
std::vector<Encoded> g_encoded;

// Which of its two values each key holds now, per side. A thread writes keys of
// its own (n advances by the thread count from the thread's index), so no two
// threads touch one entry; each write stores the other value.
std::vector<unsigned char> g_libHolds(kKeys), g_rawHolds(kKeys);

std::string base64(const std::string& in) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {a[v >> 18 & 63], a[v >> 12 & 63], a[v >> 6 & 63], a[v & 63]};
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += {a[v >> 18 & 63], a[v >> 12 & 63], i + 1 < in.size() ? a[v >> 6 & 63] : '=', '='};
    }
    return out;
}

// Latencies of one thread's calls, reported as p50 and p99 (averaged over threads).
class Latencies {
public:
    void add(Clock::duration d) { m_us.push_back(std::chrono::duration<double, std::micro>(d).count()); }
    void report(benchmark::State& state) {
        if (m_us.empty()) return;
        std::sort(m_us.begin(), m_us.end());
        state.counters["p50_us"] = benchmark::Counter(m_us[m_us.size() / 2], benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] = benchmark::Counter(m_us[std::min(m_us.size() - 1, m_us.size() * 99 / 100)],
                                                      benchmark::Counter::kAvgThreads);
        state.counters["requests"] = benchmark::Counter(static_cast<double>(m_us.size()));
    }

private:
    std::vector<double> m_us;
};

std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One reused handle: keep-alive, HTTP/1.1, as the module's transport does.
class Direct {
public:
    Direct() {
        m_h = curl_easy_init();
        m_headers = curl_slist_append(nullptr, "Content-Type: application/json");
        m_headers = curl_slist_append(m_headers, "Expect:");
        curl_easy_setopt(m_h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(m_h, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_h, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(m_h, CURLOPT_WRITEDATA, &m_body);
        curl_easy_setopt(m_h, CURLOPT_TIMEOUT_MS, 5000L);
    }
    ~Direct() {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_h);
    }
    bool post(const std::string& path, const std::string& body) {
        m_body.clear();
        const std::string url = g_endpoint + path;
        curl_easy_setopt(m_h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(m_h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        long status = 0;
        if (curl_easy_perform(m_h) != CURLE_OK) return false;
        curl_easy_getinfo(m_h, CURLINFO_RESPONSE_CODE, &status);
        // Parsed as the module parses its answers.
        const nlohmann::json answer = nlohmann::json::parse(m_body, nullptr, false);
        return status == 200 && answer.is_object() && !answer.contains("error");
    }

private:
    CURL* m_h;
    curl_slist* m_headers;
    std::string m_body;
};

void Lib_setValue(benchmark::State& state) {
    std::vector<vccbs::string> keys, values[2];
    for (int i = 0; i < kKeys; ++i) {
        keys.emplace_back(keyAt(i));
        values[0].emplace_back(valueAt(i, 0));
        values[1].emplace_back(valueAt(i, 1));
    }
    Latencies lat;
    std::size_t n = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        const std::size_t k = n % kKeys;
        const int variant = g_libHolds[k] ^= 1;
        const auto t0 = Clock::now();
        if (!vccbs::setValue(keys[k], values[variant][k])) state.SkipWithError("setValue failed");
        lat.add(Clock::now() - t0);
        n += static_cast<std::size_t>(state.threads());
    }
    lat.report(state);
    state.SetItemsProcessed(state.iterations());
}

void Raw_put(benchmark::State& state) {
    Direct d;
    Latencies lat;
    std::size_t n = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        const std::size_t k = n % kKeys;
        const Encoded& e = g_encoded[k];
        const int variant = g_rawHolds[k] ^= 1;
        const auto t0 = Clock::now();
        const nlohmann::json request = {{"key", base64(e.rawKey)}, {"value", base64(e.value[variant])}};
        if (!d.post("/v3/kv/put", request.dump())) state.SkipWithError("put failed");
        lat.add(Clock::now() - t0);
        n += static_cast<std::size_t>(state.threads());
    }
    lat.report(state);
    state.SetItemsProcessed(state.iterations());
}

void Lib_flushRead(benchmark::State& state) {
    std::vector<vccbs::string> keys;
    for (int i = 0; i < kKeys; ++i) keys.emplace_back(keyAt(i));
    const vccbs::string def;
    Latencies lat;
    std::size_t n = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const vccbs::string v = vccbs::flushRead(keys[n % kKeys], def);
        lat.add(Clock::now() - t0);
        if (v.empty()) state.SkipWithError("flushRead found no value");
        n += static_cast<std::size_t>(state.threads());
    }
    lat.report(state);
    state.SetItemsProcessed(state.iterations());
}

void Raw_range(benchmark::State& state) {
    Direct d;
    Latencies lat;
    std::size_t n = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const nlohmann::json request = {{"key", base64(g_encoded[n % kKeys].etcdKey)}};
        if (!d.post("/v3/kv/range", request.dump())) state.SkipWithError("range failed");
        lat.add(Clock::now() - t0);
        n += static_cast<std::size_t>(state.threads());
    }
    lat.report(state);
    state.SetItemsProcessed(state.iterations());
}

// The batch: 1,000 keys of a table of their own, two values each, encoded as the
// handler encodes a batch (the XOR forms of key and value).
constexpr int kBatch = 1000;
const char* const kBatchTable = "batchtable";
vccbs::VCCBasicMultiConfigs g_batch[2];
std::vector<std::string> g_batchParts[2];  // the raw side's transactions, per variant
int g_libBatchHolds = 0, g_rawBatchHolds = 0;

struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    int remaining = 0;
    bool failed = false;
} g_pending;

void onWritten(bool ok, const vccbs::string&, const vccbs::string&, const vccbs::UserData&) {
    std::lock_guard<std::mutex> lock(g_pending.mutex);
    if (!ok) g_pending.failed = true;
    if (--g_pending.remaining == 0) g_pending.done.notify_all();
}

bool prepareBatch(vccbs::IBasicService* s) {
    for (int variant = 0; variant < 2; ++variant) {
        nlohmann::json ops = nlohmann::json::array();
        for (int i = 0; i < kBatch; ++i) {
            const std::string k = "bench/batch" + std::to_string(i);
            const std::string v = valueAt(i, variant);
            g_batch[variant].append(vccbs::string(k), vccbs::string(v));
            vccbs::string ek, ev;
            if (!s->encryptKey(k.data(), k.size(), ek, 0) || !s->encryptValue(v.data(), v.size(), ev, 0))
                return false;
            ops.push_back({{"request_put",
                            {{"key", base64(std::string(kRawPrefix) + kBatchTable + "/" + ek.str())},
                             {"value", base64(ev.str())}}}});
            if (ops.size() == 128 || i + 1 == kBatch) {
                g_batchParts[variant].push_back(nlohmann::json{{"success", ops}}.dump());
                ops = nlohmann::json::array();
            }
        }
    }
    return true;
}

void Lib_batchWrite1000(benchmark::State& state) {
    vccbs::BSBatchOptions options;
    options.tableName = vccbs::string(kBatchTable);
    options.callback = &onWritten;
    for (auto _ : state) {
        g_libBatchHolds ^= 1;
        {
            std::lock_guard<std::mutex> lock(g_pending.mutex);
            g_pending.remaining = 1;
        }
        if (!vccbs::basicService()->batchWrite(g_batch[g_libBatchHolds], options))
            state.SkipWithError("batchWrite refused");
        std::unique_lock<std::mutex> lock(g_pending.mutex);
        g_pending.done.wait(lock, [] { return g_pending.remaining == 0; });
    }
    if (g_pending.failed) state.SkipWithError("a batch failed");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Raw_txn1000(benchmark::State& state) {
    Direct d;
    for (auto _ : state) {
        g_rawBatchHolds ^= 1;
        for (const std::string& part : g_batchParts[g_rawBatchHolds])
            if (!d.post("/v3/kv/txn", part)) state.SkipWithError("txn failed");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Runs a program to its end; false unless it exits 0.
bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> curlPost(const std::string& path, const std::string& body) {
    return {"curl",
            "-s",
            "-f",
            "-o",
            "/dev/null",
            "-H",
            "Content-Type: application/json",
            "--data-binary",
            body,
            g_endpoint + path};
}

int g_procSetVariant = 0, g_procPutVariant = 0;

void Proc_vccbsSet(benchmark::State& state) {
    for (auto _ : state) {
        g_procSetVariant ^= 1;
        if (!run({VCCBS_HOST_PATH, "set", keyAt(0), valueAt(0, g_procSetVariant)}))
            state.SkipWithError("set failed");
    }
}

void Proc_curlPut(benchmark::State& state) {
    const Encoded& e = g_encoded[0];
    const std::string bodies[2] = {
        nlohmann::json{{"key", base64(e.rawKey)}, {"value", base64(e.value[0])}}.dump(),
        nlohmann::json{{"key", base64(e.rawKey)}, {"value", base64(e.value[1])}}.dump()};
    for (auto _ : state) {
        g_procPutVariant ^= 1;
        if (!run(curlPost("/v3/kv/put", bodies[g_procPutVariant]))) state.SkipWithError("curl failed");
    }
}

void Proc_vccbsGetFlush(benchmark::State& state) {
    for (auto _ : state)
        if (!run({VCCBS_HOST_PATH, "get", "--flush", keyAt(1)})) state.SkipWithError("get failed");
}

void Proc_curlRange(benchmark::State& state) {
    const std::string body = nlohmann::json{{"key", base64(g_encoded[1].etcdKey)}}.dump();
    for (auto _ : state)
        if (!run(curlPost("/v3/kv/range", body))) state.SkipWithError("curl failed");
}

BENCHMARK(Lib_setValue)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Raw_put)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Lib_flushRead)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Raw_range)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Lib_batchWrite1000)->UseRealTime();
BENCHMARK(Raw_txn1000)->UseRealTime();
BENCHMARK(Proc_vccbsSet)->UseRealTime();
BENCHMARK(Proc_curlPut)->UseRealTime();
BENCHMARK(Proc_vccbsGetFlush)->UseRealTime();
BENCHMARK(Proc_curlRange)->UseRealTime();

using bench::setEnv;

bool prepare(const fs::path& dir, const etcd_test::EtcdCluster& cluster) {
    fs::create_directories(dir / "registry");
    setEnv("VCCSDK_STORE", (dir / "store").string() + "/");
    setEnv("VCCBS_REGISTRY", (dir / "registry").string());
    setEnv("VCCBS_KEYSTORE", (dir / "keys").string());
    // One member for every side, the library's and the direct one.
    g_endpoint = cluster.clientUrl(0);
    setEnv("VCCSDK_ETCD_ENDPOINTS", g_endpoint);
    setEnv("VCCSDK_ETCD_PREFIX", kPrefix);
    vccbs::IBasicService* s = vccbs::basicService();
    if (!s || !s->handler(vccbs::BSReadOptions())) {
        std::fprintf(stderr, "the reference store is not available beside this program (addons/vccsdk)\n");
        return false;
    }
    Direct raw;
    for (int i = 0; i < kKeys; ++i) {
        const std::string k = keyAt(i);
        Encoded e;
        vccbs::string ek;
        if (!s->encryptKey(k.data(), k.size(), ek, 0)) return false;
        e.etcdKey = std::string(kPrefix) + "maintable/" + ek.str();
        e.rawKey = std::string(kRawPrefix) + "maintable/" + ek.str();
        for (int variant = 0; variant < 2; ++variant) {
            const std::string v = valueAt(i, variant);
            vccbs::string ev;
            if (!s->encryptValue(v.data(), v.size(), ev, 0)) return false;
            e.value[variant] = ev.str();
        }
        // Both sides' keys exist and hold their first value before the timing.
        if (!vccbs::setValue(vccbs::string(k), vccbs::string(valueAt(i, 0)))) return false;
        const nlohmann::json request = {{"key", base64(e.rawKey)}, {"value", base64(e.value[0])}};
        if (!raw.post("/v3/kv/put", request.dump())) return false;
        g_encoded.push_back(e);
    }
    return prepareBatch(s);
}

}  // namespace

int main(int argc, char** argv) {
    // The cluster's latency drifts over a run by more than the difference being
    // measured, so the two sides take turns: repetitions in random order, their
    // medians reported. Flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
    static char kRepetitions[] = "--benchmark_repetitions=5";
    static char kAggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {kInterleave, kRepetitions, kAggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const fs::path dir =
        fs::temp_directory_path() /
        ("vccbs-etcd-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    int rc = 1;
    {
        etcd_test::EtcdCluster cluster(etcd_test::EtcdCluster::Options{});
        std::string error;
        if (!cluster.start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
        } else if (prepare(dir, cluster)) {
            benchmark::RunSpecifiedBenchmarks();
            rc = 0;
        }
        benchmark::Shutdown();
        vccbs::clearBasicService();
    }  // the members stop here
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
