// The etcd store's full mirror (mirror_sync.h) against a local three-member
// cluster, every side on one member:
//   Mirror/changeReachesMirror - a put by machine B until machine A's watch has
//                                it in A's mirror (p50 / p99 in µs), beside
//                                Mirror/putAlone, B's put by itself
//   Copy/mirror100k - Raw/pages100k   the copy of a 100,000-key prefix into a
//                                     fresh mirror file, against the same paged
//                                     ranges (1,000 keys, one revision) sent
//                                     directly over one reused libcurl handle,
//                                     each page stored in a fresh mirror file
//                                     too (one transaction, not durable, as the
//                                     copy's pages)
//   Read/get/watch:0 - Read/get/watch:1  A's linearizable reads while B changes a
//                                     key every 5 ms, without and with A's watch
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "etcd_client.h"
#include "etcd_cluster.h"
#include "etcd_store.h"
#include "mirror_sync.h"
#include "socket_transport.h"
#include "sqlite_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Its trailing slash matters twice: BM_RawPages derives its range end from it, and searches for
// the table separator only past its length. The keys lie apart from kPrefix, so puts under
// "/live/" do not change what the copy benchmarks count.
const char* const kBigPrefix = "/big/";
const char* const kPrefix = "/live/";
constexpr int kBigKeys = 100000;
// main sets the directory before any Machine exists and the endpoint once the cluster is up. Both
// must be in place before fill() runs, because the Machine constructor reads them.
fs::path g_dir;
std::string g_endpoint;
// Incremented before each use, so every Machine and every raw pass opens a file name that was not
// used before and starts from an empty mirror.
int g_file = 0;

vccsdk::Bytes bytes(const std::string& s) { return vccsdk::Bytes{s.data(), s.size()}; }

// A machine: transport, client, store over one member, its own mirror file.
struct Machine {
    // The order follows the dependencies: the client takes the transport by reference, and the
    // store takes the client and the mirror.
    explicit Machine(const std::string& prefix) {
        mirror.open((g_dir / ("m" + std::to_string(++g_file) + ".db")).string(), 10000);
        // The module's own client, as the module picks it for an http:// endpoint.
        transport.reset(new vccsdk::SocketTransport(1000));
        client.reset(new vccsdk::EtcdClient(vccsdk::EtcdClient::Options{{g_endpoint}, "", "", 5000, 2000},
                                            *transport));
        store.reset(new vccsdk::EtcdStore(*client, mirror, prefix, 1000, [](const std::string&) {}));
        store->resume();
    }
    // The declaration order is part of the design. Members are destroyed in reverse, so the store
    // goes first, then the client, the transport and finally the mirror, and nothing is destroyed
    // while a later member still refers to it.
    vccsdk::SqliteStore mirror;
    std::unique_ptr<vccsdk::SocketTransport> transport;
    std::unique_ptr<vccsdk::EtcdClient> client;
    std::unique_ptr<vccsdk::EtcdStore> store;
};

// Takes the samples by value because it sorts them. The index is p times the count, cut to an
// integer: 500 samples and p = 0.50 give index 250. The min keeps p = 1 on the last element, and
// an empty set gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_ChangeReachesMirror(benchmark::State& state) {
    Machine a(kPrefix), b(kPrefix);
    std::mutex mutex;
    std::condition_variable cv;
    std::string arrived;
    vccsdk::MirrorSync::Options o;
    // Runs outside the benchmark's own loop, hence the mutex around arrived. It keeps only the
    // latest key, which is enough because the loop has one put outstanding at a time.
    o.onEvent = [&](std::int64_t, const std::string& key, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        arrived = key;
        cv.notify_all();
    };
    // Declared after the mutex, the condition variable, arrived and both machines, so it is
    // destroyed before all that its callback and its references use.
    vccsdk::MirrorSync sync(*a.store, a.mirror, o, [](const std::string&) {});
    sync.start();
    // Without this wait the first samples would include the start of the mirroring rather than the
    // delivery of one change.
    while (sync.streams() == 0 || sync.appliedRevision() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stream is attached
    std::vector<double> us;
    long n = 0;
    for (auto _ : state) {
        // Keys cycle through 100 names while the value keeps counting, so a rewritten key still
        // gets a new value: n = 107 writes "v107" to "k7".
        const std::string key = "k" + std::to_string(n % 100);
        const std::string value = "v" + std::to_string(n++);
        {
            // Cleared before the put, so only an event that comes after this point can satisfy the
            // wait below.
            std::lock_guard<std::mutex> lock(mutex);
            arrived.clear();
        }
        const auto t0 = Clock::now();
        if (!b.store->put(bytes("t"), bytes(key), bytes(value), false)) state.SkipWithError("put failed");
        std::unique_lock<std::mutex> lock(mutex);
        // The event may arrive before put returns. No wake-up is lost, since the predicate is
        // tested before the first sleep. It compares the full etcd key, prefix and table included:
        // "/live/t/k7" for key "k7".
        const bool ok = cv.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return arrived == std::string(kPrefix) + "t/" + key; });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!ok) state.SkipWithError("the change did not reach the mirror within 5 s");
    }
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
}
// The fixed count gives the percentiles 500 samples. Real time is needed because the thread mostly
// waits for the cluster and the watch, which CPU time would not show.
BENCHMARK(BM_ChangeReachesMirror)->Name("Mirror/changeReachesMirror")->Iterations(500)->UseRealTime();

void BM_PutAlone(benchmark::State& state) {
    Machine b(kPrefix);
    std::vector<double> us;
    long n = 0;
    for (auto _ : state) {
        const std::string key = "k" + std::to_string(n % 100);
        const std::string value = "w" + std::to_string(n++);
        const auto t0 = Clock::now();
        if (!b.store->put(bytes("t"), bytes(key), bytes(value), false)) state.SkipWithError("put failed");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_PutAlone)->Name("Mirror/putAlone")->Iterations(500)->UseRealTime();

// Each iteration builds a new Machine, so the copy starts from an empty mirror file. Opening that
// file falls inside the timing, as it does in BM_RawPages.
void BM_CopyMirror(benchmark::State& state) {
    for (auto _ : state) {
        Machine a(kBigPrefix);
        vccsdk::MirrorSync sync(*a.store, a.mirror, vccsdk::MirrorSync::Options{}, [](const std::string&) {});
        sync.start();
        while (sync.copies() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        sync.stop();
        state.ResumeTiming();
    }
    // As a rate, the total is divided by the elapsed time: three iterations give 300,000 keys over
    // the seconds they took together.
    state.counters["keys/s"] = benchmark::Counter(static_cast<double>(kBigKeys) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyMirror)->Name("Copy/mirror100k")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// libcurl may call this several times for one answer, so it appends. Returning anything but the
// number of bytes handed in would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_RawPages(benchmark::State& state) {
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty value removes the header. libcurl may otherwise announce a larger POST body with
    // "Expect: 100-continue" and wait for the server before sending it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    const std::string url = g_endpoint + "/v3/kv/range";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The end of a range is exclusive. '0' is the byte right after '/', so "/big0" is the first
    // string beyond every key that starts with "/big/".
    const std::string end = vccsdk::base64Encode("/big0");
    for (auto _ : state) {
        // Each page into a fresh mirror file of its own, as the copy stores it.
        vccsdk::SqliteStore mirror;
        if (!mirror.open((g_dir / ("m" + std::to_string(++g_file) + ".db")).string(), 10000)) {
            state.SkipWithError("cannot open a mirror file");
            break;
        }
        std::string from = kBigPrefix, revision;
        long keys = 0;
        for (;;) {
            nlohmann::json request = {{"key", vccsdk::base64Encode(from)}, {"range_end", end}, {"limit", 1000}};
            // The first page is read at the current revision, and its header supplies the revision
            // for the following pages, so they all see one snapshot. It is kept as a string
            // because etcd's JSON gateway writes 64-bit integers as strings.
            if (!revision.empty()) request["revision"] = revision;
            const std::string body = request.dump();
            std::string answer;
            // libcurl keeps only the pointer, so body must live until the transfer ends. The body
            // and the answer are new for each page, so both options are set again each time.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
            if (curl_easy_perform(h) != CURLE_OK) {
                state.SkipWithError("range failed");
                break;
            }
            const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
            if (revision.empty()) revision = parsed["header"]["revision"].get<std::string>();
            const auto& kvs = parsed["kvs"];
            if (!kvs.is_array() || kvs.empty()) break;
            keys += static_cast<long>(kvs.size());
            vccsdk::ChangeBatch batch;
            batch.changes.reserve(kvs.size());
            // Declared outside the inner loop because the last key of the page decides where the
            // next page begins.
            std::string last;
            for (const auto& kv : kvs) {
                std::string value;
                vccsdk::base64Decode(kv["key"].get<std::string>(), last);
                vccsdk::base64Field(kv, "value", value);
                // Starts behind the prefix to find the slash between table and key: "/big/t/k1"
                // splits at index 6 into "/big/t" and "k1".
                const std::size_t slash = last.find('/', std::strlen(kBigPrefix));
                batch.changes.push_back(vccsdk::ChangeBatch::Change{
                    last.substr(0, slash), last.substr(slash + 1), std::move(value), false});
            }
            if (!mirror.apply(batch)) {
                state.SkipWithError("the mirror did not take a page");
                break;
            }
            if (!parsed.value("more", false)) break;
            // Appending a zero byte gives the smallest string greater than last, so the next page
            // neither repeats that key nor skips one.
            from = last + std::string(1, '\0');
        }
        // Catches a pass that ended early or came up short, which would otherwise show as a high
        // rate.
        if (keys != kBigKeys) state.SkipWithError("not every key came");
    }
    state.counters["keys/s"] = benchmark::Counter(static_cast<double>(kBigKeys) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    // libcurl does not copy the header list, so it may be freed only after the last transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}
BENCHMARK(BM_RawPages)->Name("Raw/pages100k")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Read(benchmark::State& state) {
    const bool watching = state.range(0) != 0;
    Machine a(kPrefix), b(kPrefix);
    // The reads below count a missing key as a failure, so all 100 keys are written first. The
    // writer uses table "w", so the values read here stay the same.
    for (int i = 0; i < 100; ++i) a.store->put(bytes("r"), bytes("k" + std::to_string(i)), bytes("v"), false);
    std::unique_ptr<vccsdk::MirrorSync> sync;
    if (watching) {
        sync.reset(new vccsdk::MirrorSync(*a.store, a.mirror, vccsdk::MirrorSync::Options{},
                                          [](const std::string&) {}));
        sync->start();
        while (sync->streams() == 0 || sync->appliedRevision() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The same changes reach the cluster either way; only A's watch differs.
    std::atomic<bool> stop{false};
    // Works only through b, leaving A's store to the timed reads.
    std::thread writer([&] {
        for (long n = 0; !stop; ++n) {
            b.store->put(bytes("w"), bytes("k" + std::to_string(n % 50)), bytes("v" + std::to_string(n)), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    long n = 0;
    std::string v;
    bool found = false;
    for (auto _ : state) {
        if (!a.store->get(bytes("r"), bytes("k" + std::to_string(n++ % 100)), v, found) || !found)
            state.SkipWithError("read failed");
    }
    // The writer refers to locals of this function, and destroying a thread that is still joinable
    // ends the program, so it is stopped and joined before the return.
    stop = true;
    writer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Read)->Name("Read/get")->ArgName("watch")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// 100,000 keys under the big prefix, in transactions of 128 puts.
bool fill() {
    Machine w(kBigPrefix);
    std::vector<vccsdk::Entry> batch;
    for (int i = 0; i < kBigKeys; ++i) {
        char key[32];
        // Zero padding makes the byte order of the keys equal their numeric order: 42 becomes
        // "key000042".
        std::snprintf(key, sizeof key, "key%06d", i);
        batch.push_back({key, "a value of some forty bytes, number " + std::to_string(i)});
        // The second condition flushes the final batch even if it is not full, should kBigKeys
        // stop being a multiple of 1,000.
        if (batch.size() == 1000 || i + 1 == kBigKeys) {
            if (!w.store->putAll(bytes("table" + std::to_string(i % 4)), batch, false)) return false;
            batch.clear();
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Called before the program starts any thread of its own, as global initialisation is not
    // thread-safe in every libcurl build.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g_dir = fs::temp_directory_path() /
            ("vccbs-mirror-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(g_dir);
    // Stays 1 unless the cluster starts, the keys are written and the benchmarks have run.
    int rc = 1;
    {
        // The inner scope destroys the cluster before the directory is removed below.
        etcd_test::EtcdCluster cluster(etcd_test::EtcdCluster::Options{});
        std::string error;
        if (!cluster.start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
        } else {
            g_endpoint = cluster.clientUrl(0);
            if (fill()) {
                benchmark::RunSpecifiedBenchmarks();
                rc = 0;
            } else {
                std::fprintf(stderr, "could not write the keys of the copy\n");
            }
        }
        benchmark::Shutdown();
    }
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, so the exit code still
    // reports the run.
    fs::remove_all(g_dir, ec);
    return rc;
}
