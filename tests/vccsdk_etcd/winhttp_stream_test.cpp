// WinHttpTransport's stream (asynchronous WinHTTP) under Wine against the
// native members that wine_cluster.sh starts: a watch hands over each event as
// it is made, stop() ends a waiting stream at once, a process whose stream is
// still closing exits, and the mirror sync follows a prefix by the watch. Over
// https too, with a TLS member the script starts and a CA this test trusts in
// the user's certificate store for the time of the test.
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <vccbs/handler.h>
#include <nlohmann/json.hpp>

#include "etcd_client.h"
#include "etcd_store.h"
#include "mirror_sync.h"
#include "sqlite_store.h"
#include "support/scenario.h"
#include "winhttp_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using vccsdk::HttpAnswer;
using vccsdk::WinHttpTransport;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        if (comma > pos) out.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

std::vector<std::string> httpEndpoints() { return split(vccbs_test::getEnv("VCCSDK_TEST_ETCD_ENDPOINTS")); }
std::string tlsEndpoint() { return vccbs_test::getEnv("VCCSDK_TEST_ETCD_TLS_ENDPOINT"); }

#define REQUIRE_CLUSTER()        \
    if (httpEndpoints().empty()) \
    GTEST_SKIP() << "run through tests/vccsdk_etcd/wine_cluster.sh, which starts the cluster"

vccsdk::Bytes bytes(const std::string& s) { return vccsdk::Bytes{s.data(), s.size()}; }

// A put through the synchronous post; the revision it made, 0 when it failed.
long long put(WinHttpTransport& t, const std::string& endpoint, const std::string& key,
              const std::string& value) {
    const Json body = {{"key", vccsdk::base64Encode(key)}, {"value", vccsdk::base64Encode(value)}};
    const HttpAnswer a = t.post(endpoint + "/v3/kv/put", body.dump(), "", 5000);
    if (a.kind != HttpAnswer::kAnswered || a.status != 200) return 0;
    const Json parsed = Json::parse(a.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("header")) return 0;
    return std::stoll(parsed["header"].value("revision", std::string("0")));
}

// The same put in one write over a socket of its own with TCP_NODELAY, for
// timing: WinHTTP sends a request's headers and body in two writes, and the
// second waits for the member's delayed acknowledgement of the first (about
// 40 ms on Linux loopback). http:// only.
long long rawPut(const std::string& endpoint, const std::string& key, const std::string& value) {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const std::size_t hostAt = endpoint.find("://");
    const std::size_t colon = endpoint.rfind(':');
    if (!started || hostAt == std::string::npos || colon <= hostAt) return 0;
    const std::string host = endpoint.substr(hostAt + 3, colon - hostAt - 3),
                      port = endpoint.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return 0;
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    BOOL on = TRUE;
    DWORD bound = 5000;
    const bool connected =
        s != INVALID_SOCKET &&
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound) == 0 &&
        connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    std::string answer;
    if (connected) {
        const std::string body =
            Json{{"key", vccsdk::base64Encode(key)}, {"value", vccsdk::base64Encode(value)}}.dump();
        const std::string request =
            "POST /v3/kv/put HTTP/1.1\r\nHost: " + host + ":" + port +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        if (send(s, request.data(), static_cast<int>(request.size()), 0) ==
            static_cast<int>(request.size())) {
            char buffer[4096];
            int n;
            while ((n = recv(s, buffer, sizeof buffer, 0)) > 0 && answer.size() < 65536)
                answer.append(buffer, n);
        }
    }
    if (s != INVALID_SOCKET) closesocket(s);
    const std::size_t start = answer.find("\r\n\r\n");
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || start == std::string::npos) return 0;
    const Json parsed = Json::parse(answer.substr(start + 4), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("header")) return 0;
    return std::stoll(parsed["header"].value("revision", std::string("0")));
}

std::string watchBody(const std::string& prefix) {
    return Json{{"create_request",
                 {{"key", vccsdk::base64Encode(prefix)},
                  {"range_end", vccsdk::base64Encode(vccsdk::prefixEnd(prefix))}}}}
        .dump();
}

// The watch's answer split into its JSON lines: when each event's key arrived.
class WatchRecorder final : public vccsdk::StreamSink {
public:
    struct Event {
        std::string key;
        long long revision;
        Clock::time_point at;
    };
    bool take(const char* data, std::size_t size) override {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_buffer.append(data, size);
        std::size_t nl;
        while ((nl = m_buffer.find('\n')) != std::string::npos) {
            const Json line = Json::parse(m_buffer.substr(0, nl), nullptr, false);
            m_buffer.erase(0, nl + 1);
            const Json result = line.is_object() ? line.value("result", Json::object()) : Json::object();
            if (result.value("created", false)) m_created = true;
            for (const Json& e : result.value("events", Json::array())) {
                std::string key;
                vccsdk::base64Field(e.value("kv", Json::object()), "key", key);
                m_events.push_back(
                    Event{key, std::stoll(e["kv"].value("mod_revision", std::string("0"))), now});
            }
        }
        m_changed.notify_all();
        return true;
    }
    bool waitCreated(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_created; });
    }
    // The arrival of the event of key, within ms.
    bool waitKey(const std::string& key, int ms, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto has = [&] {
            for (const Event& e : m_events)
                if (e.key == key) {
                    at = e.at;
                    return true;
                }
            return false;
        };
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), has);
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_buffer;
    bool m_created = false;
    std::vector<Event> m_events;
};

// A stream run in a thread of its own, and how long it took to return.
struct RunningStream {
    RunningStream(WinHttpTransport& t, const std::string& url, const std::string& body, long timeoutMs)
        : started(Clock::now()) {
        thread = std::thread([&t, url, body, timeoutMs, this] {
            answer = t.stream(url, body, "", recorder, stop, timeoutMs);
            returned = Clock::now();
        });
    }
    ~RunningStream() {
        stop.stop();
        if (thread.joinable()) thread.join();
    }
    // stop() from this thread; the milliseconds until the stream returned.
    double stopAndJoin() {
        const Clock::time_point asked = Clock::now();
        stop.stop();
        thread.join();
        return std::chrono::duration<double, std::milli>(returned - asked).count();
    }
    WatchRecorder recorder;
    vccsdk::StreamStop stop;
    HttpAnswer answer;
    Clock::time_point started, returned;
    std::thread thread;
};

std::string figures(std::vector<double> ms) {
    if (ms.empty()) return "none";
    std::sort(ms.begin(), ms.end());
    char line[160];
    std::snprintf(line, sizeof line, "n=%zu p50 %.2f ms, p90 %.2f ms, max %.2f ms", ms.size(),
                  ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    return line;
}

// Each put's event arrives before the next put is made: a transport that hands
// a chunk over only when the next one comes would never deliver the last event
// here. The stream then stops at once from this thread.
void watchFollowsPuts(const std::string& endpoint, const std::string& prefix) {
    WinHttpTransport t(1000);
    ASSERT_TRUE(t.ok());
    RunningStream s(t, endpoint + "/v3/watch", watchBody(prefix), 0);
    if (!s.recorder.waitCreated(5000)) {
        s.stopAndJoin();
        FAIL() << "no created line from " << endpoint << ": " << s.answer.status << " " << s.answer.error;
    }
    std::vector<double> latencies, putTimes;
    long long lastRevision = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string key = prefix + "t/k" + std::to_string(i);
        const Clock::time_point before = Clock::now();
        const std::string value = "v" + std::to_string(i);
        const long long revision = endpoint.compare(0, 7, "http://") == 0 ? rawPut(endpoint, key, value)
                                                                          : put(t, endpoint, key, value);
        putTimes.push_back(msSince(before));
        ASSERT_GT(revision, lastRevision) << key;
        lastRevision = revision;
        Clock::time_point at;
        ASSERT_TRUE(s.recorder.waitKey(key, 3000, at)) << "the event of " << key << " did not arrive";
        latencies.push_back(std::chrono::duration<double, std::milli>(at - before).count());
    }
    const double stopMs = s.stopAndJoin();
    EXPECT_EQ(s.answer.kind, HttpAnswer::kAnswered) << s.answer.error;
    EXPECT_EQ(s.answer.status, 200);
    const std::vector<WatchRecorder::Event> events = s.recorder.events();
    ASSERT_EQ(events.size(), 20u);
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].revision, events[i - 1].revision);
    std::printf(
        "[ figures  ] %s: put -> event %s (the put alone %s); stop -> stream returned %.2f ms; "
        "closings due %d\n",
        endpoint.c_str(), figures(latencies).c_str(), figures(putTimes).c_str(), stopMs, t.closingStreams());
}

TEST(WinHttpStream, AWatchHandsOverEachEventAsItIsMade) {
    REQUIRE_CLUSTER();
    watchFollowsPuts(httpEndpoints().front(), "/wine-stream/follow/");
}

// Ways a stream ends while nothing comes: stop() before it starts, stop() while
// the watch waits, and its own time bound.
TEST(WinHttpStream, AStreamWaitingForDataEndsPromptly) {
    REQUIRE_CLUSTER();
    const std::string url = httpEndpoints().front() + "/v3/watch";
    struct Case {
        const char* name;
        bool stopFirst;
        long timeoutMs;
        HttpAnswer::Kind kind;
        bool timedOut;
    };
    const Case cases[] = {
        {"stopped before it starts", true, 0, HttpAnswer::kAnswered, false},
        {"stopped while it waits", false, 0, HttpAnswer::kAnswered, false},
        {"its time bound", false, 700, HttpAnswer::kUnreachable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::make_unique<WinHttpTransport>(1000);
        double returnedMs = 0;
        if (c.stopFirst) {
            WatchRecorder recorder;
            vccsdk::StreamStop stop;
            stop.stop();
            const Clock::time_point start = Clock::now();
            const HttpAnswer a = t->stream(url, watchBody("/wine-stream/idle/"), "", recorder, stop, 0);
            returnedMs = msSince(start);
            EXPECT_EQ(a.kind, c.kind) << a.error;
        } else {
            RunningStream s(*t, url, watchBody("/wine-stream/idle/"), c.timeoutMs);
            ASSERT_TRUE(s.recorder.waitCreated(5000));
            if (c.timeoutMs > 0) {
                s.thread.join();
                returnedMs = std::chrono::duration<double, std::milli>(s.returned - s.started).count();
                EXPECT_LT(returnedMs, c.timeoutMs + 5000.0) << "the bound did not end the stream";
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                returnedMs = s.stopAndJoin();
            }
            EXPECT_EQ(s.answer.kind, c.kind) << s.answer.error;
            EXPECT_EQ(s.answer.timedOut, c.timedOut) << s.answer.error;
        }
        const int due = t->closingStreams();
        const Clock::time_point before = Clock::now();
        t.reset();  // waits a little for a closing still due, then lets it come later
        std::printf("[ figures  ] %s: returned after %.2f ms; closings due %d; transport gone in %.0f ms\n",
                    c.name, returnedMs, due, msSince(before));
    }
}

// Answers of known length through stream(): all of a range's body reaches the
// sink; an answer other than 200 keeps its body for the caller.
TEST(WinHttpStream, AnAnsweredRequestKeepsItsWholeBody) {
    REQUIRE_CLUSTER();
    const std::string endpoint = httpEndpoints().front();
    WinHttpTransport t(1000);
    const std::string big(3000, 'x');  // more than one small write of the gateway
    for (int i = 0; i < 40; ++i)
        ASSERT_GT(put(t, endpoint, "/wine-stream/range/k" + std::to_string(i), big), 0);
    struct Case {
        const char* name;
        std::string body;
        long status;
    };
    const Case cases[] = {
        {"a range of 40 values",
         Json{{"key", vccsdk::base64Encode("/wine-stream/range/")},
              {"range_end", vccsdk::base64Encode(vccsdk::prefixEnd("/wine-stream/range/"))}}
             .dump(),
         200},
        {"a request that is not JSON", "{", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Collect final : vccsdk::StreamSink {
            bool take(const char* d, std::size_t n) override {
                body.append(d, n);
                return true;
            }
            std::string body;
        } sink;
        vccsdk::StreamStop stop;
        const HttpAnswer a = t.stream(endpoint + "/v3/kv/range", c.body, "", sink, stop, 5000);
        ASSERT_EQ(a.kind, HttpAnswer::kAnswered) << a.error;
        EXPECT_EQ(a.status, c.status);
        const std::string& got = c.status == 200 ? sink.body : a.body;
        const Json parsed = Json::parse(got, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << got.substr(0, 200);
        if (c.status == 200)
            EXPECT_EQ(parsed.value("kvs", Json::array()).size(), 40u);
        else
            EXPECT_TRUE(parsed.contains("error") || parsed.contains("message")) << got;
    }
}

// In a process of its own: a watch that is stopped while it waits, then the
// transport destroyed, then the process ends (with, under Wine, the stream's
// read still waiting in WinHTTP's thread).
VCCBS_SCENARIO(stopsAStreamAndExits) {
    const std::vector<std::string> endpoints = httpEndpoints();
    if (endpoints.empty()) return 2;
    {
        WinHttpTransport t(1000);
        RunningStream s(t, endpoints.front() + "/v3/watch", watchBody("/wine-stream/exit/"), 0);
        if (!s.recorder.waitCreated(5000)) return 3;
        s.stopAndJoin();
        if (s.answer.kind != HttpAnswer::kAnswered) return 4;
    }
    return 0;
}

TEST(WinHttpStream, AProcessWhoseStreamIsStillClosingExits) {
    REQUIRE_CLUSTER();
    vccbs_test::ScenarioOptions o;
    o.timeoutSeconds = 60;
    const Clock::time_point start = Clock::now();
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("stopsAStreamAndExits", o);
    EXPECT_TRUE(r.ok()) << r.describe();
    std::printf("[ figures  ] a process that stopped its stream ended after %.0f ms in all\n",
                msSince(start));
}

// The mirror sync over this transport: a copy, then the watch, not a copy per
// change; each change reaches the mirror before the next is made.
TEST(WinHttpStream, TheMirrorSyncFollowsThePrefixByTheWatch) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-winhttp-mirror");
    const std::string prefix = "/wine-stream/mirror/";
    WinHttpTransport transport(1000);
    vccsdk::EtcdClient client(vccsdk::EtcdClient::Options{httpEndpoints(), "", "", 5000, 1000}, transport);
    vccsdk::SqliteStore mirror;
    ASSERT_TRUE(mirror.open(dir.file("mirror.db"), 10000));
    vccsdk::EtcdStore store(client, mirror, prefix, 300, [](const std::string&) {});
    store.resume();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Clock::time_point>> seen;
    vccsdk::MirrorSync::Options o;
    o.retryMs = 200;
    o.onEvent = [&](std::int64_t, const std::string& key, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(key, Clock::now());
        changed.notify_all();
    };
    WinHttpTransport writer(1000);
    ASSERT_GT(put(writer, httpEndpoints().front(), prefix + "t/before", "b"), 0);
    vccsdk::MirrorSync sync(store, mirror, o, [](const std::string&) {});
    sync.start();
    const Clock::time_point started = Clock::now();
    while (!(sync.copies() >= 1 && sync.streams() >= 1) && msSince(started) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(sync.copies(), 1);
    ASSERT_GE(sync.streams(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the watch's request is under way
    std::vector<double> latencies;
    for (int i = 0; i < 10; ++i) {
        const std::string key = prefix + "t/k" + std::to_string(i);
        const Clock::time_point before = Clock::now();
        ASSERT_GT(rawPut(httpEndpoints().back(), key, "v"), 0);
        std::unique_lock<std::mutex> lock(mutex);
        auto arrived = [&] {
            for (const auto& e : seen)
                if (e.first == key) return true;
            return false;
        };
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(3), arrived))
            << key << " did not reach the mirror";
        for (const auto& e : seen)
            if (e.first == key)
                latencies.push_back(std::chrono::duration<double, std::milli>(e.second - before).count());
    }
    EXPECT_EQ(sync.copies(), 1) << "copied again instead of following the watch";
    const int streams = sync.streams();
    const Clock::time_point asked = Clock::now();
    sync.stop();
    const double stopMs = msSince(asked);
    const std::string table = store.mirrorTable(store.clusterId(), bytes("t"));
    for (const std::string k : {"before", "k0", "k9"}) {
        std::string v;
        bool found = false;
        ASSERT_TRUE(mirror.get(bytes(table), bytes(k), v, found));
        EXPECT_TRUE(found) << k;
    }
    std::printf("[ figures  ] mirror sync: put -> mirror %s; streams %d; stop %.2f ms\n",
                figures(latencies).c_str(), streams, stopMs);
}

// Trusts a CA (a PEM file) in the user's Root store until destroyed; then
// removes its entry from the registry, where that store keeps it.
class TrustedCa {
public:
    explicit TrustedCa(const std::string& pemFile) {
        const std::string pem = vccbs_test::readFile(pemFile);
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                  nullptr))
            return;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                  nullptr))
            return;
        HCERTSTORE root =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!root) return;
        PCCERT_CONTEXT added = nullptr;
        if (CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
            BYTE hash[20];
            DWORD hashSize = sizeof hash;
            if (CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &hashSize)) {
                static const wchar_t kHex[] = L"0123456789ABCDEF";
                for (DWORD i = 0; i < hashSize; ++i) {
                    m_thumbprint += kHex[hash[i] >> 4];
                    m_thumbprint += kHex[hash[i] & 15];
                }
            }
            CertFreeCertificateContext(added);
        }
        CertCloseStore(root, 0);
    }
    ~TrustedCa() {
        if (m_thumbprint.empty()) return;
        const std::wstring key =
            L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + m_thumbprint;
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
    bool ok() const { return !m_thumbprint.empty(); }

private:
    std::wstring m_thumbprint;
};

VCCBS_SCENARIO(isRefusedByAnUntrustedMember) {
    WinHttpTransport t(1000);
    const HttpAnswer a = t.post(tlsEndpoint() + "/v3/kv/range", R"({"key":"AA=="})", "", 5000);
    if (a.kind != HttpAnswer::kRefused) {
        std::printf("answered %d: %ld %s\n", static_cast<int>(a.kind), a.status, a.error.c_str());
        return 1;
    }
    return 0;
}

// Over https: refused while the member's CA is not trusted, then the watch as
// over http once it is.
TEST(WinHttpStream, AWatchOverHttpsOnceTheCaIsTrusted) {
    REQUIRE_CLUSTER();
    const std::string endpoint = tlsEndpoint();
    if (endpoint.empty()) GTEST_SKIP() << "wine_cluster.sh started no TLS member (openssl missing?)";
    // In a process of its own: Wine's certificate chains keep the Root store
    // as a process first read it.
    vccbs_test::ScenarioOptions o;
    o.timeoutSeconds = 60;
    const vccbs_test::ScenarioResult refused = vccbs_test::runScenario("isRefusedByAnUntrustedMember", o);
    EXPECT_TRUE(refused.ok()) << "a member of an untrusted CA was not refused: " << refused.describe();
    TrustedCa ca(vccbs_test::getEnv("VCCSDK_TEST_ETCD_TLS_CA"));
    ASSERT_TRUE(ca.ok());
    watchFollowsPuts(endpoint, "/wine-stream/tls/");
}

// The rows of a mirror file's copies of one prefix (any cluster), -1 when it
// cannot be read.
int mirroredRows(const std::string& file, const std::string& prefix) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const std::string like = "@%" + prefix + "%";
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE tbl LIKE ?1", -1, &s, nullptr) ==
                SQLITE_OK &&
            sqlite3_bind_text(s, 1, like.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

bool waitRows(const std::string& file, const std::string& prefix, int want) {
    for (int i = 0; i < 300; ++i) {
        if (mirroredRows(file, prefix) >= want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// In a process of its own, with the TLS member's CA trusted: the module's
// mirror follows its prefix through WinHTTP's stream; then the handler is
// deleted and the module freed while that stream's read may still wait (under
// Wine a closed request's read ends only with data or at its bound), and a put
// under the prefix brings that read's completion, which must still find the
// callback's code.
VCCBS_SCENARIO(freesTheModuleWhileItsStreamCloses) {
    const std::string endpoint = tlsEndpoint(), prefix = vccbs_test::getEnv("VCCSDK_ETCD_PREFIX");
    const std::string mirror = vccbs_test::getEnv("VCCSDK_STORE") + "store-etcd-mirror.db";
    HMODULE module = LoadLibraryA(VCCSDK_MODULE_PATH);
    if (!module) return 2;
    const auto create = reinterpret_cast<CCCreateHandlerCallback>(
        reinterpret_cast<void*>(GetProcAddress(module, "createCCHandlerCallback")));
    const auto destroy = reinterpret_cast<CCDeleteHandlerCallback>(
        reinterpret_cast<void*>(GetProcAddress(module, "deleteCCHandlerCallback")));
    if (!create || !destroy) return 3;
    ICCHandler* h = create();
    if (!h || !h->init(nullptr) || !h->isUsable()) return 4;
    WinHttpTransport writer(1000);
    // The first key by the copy or the watch, the second by the watch.
    if (put(writer, endpoint, prefix + "t/first", "1") == 0 || !waitRows(mirror, prefix, 1)) return 5;
    if (put(writer, endpoint, prefix + "t/second", "2") == 0 || !waitRows(mirror, prefix, 2)) return 6;
    destroy();
    FreeLibrary(module);
    const bool mapped = GetModuleHandleA(VCCSDK_MODULE_PATH) != nullptr;
    if (put(writer, endpoint, prefix + "t/late", "3") == 0) return 7;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::printf("the module %s after FreeLibrary\n", mapped ? "stayed mapped" : "was unmapped");
    return 0;
}

TEST(WinHttpStream, AModuleFreedWhileItsStreamClosesSurvivesTheLateCompletion) {
    REQUIRE_CLUSTER();
    if (tlsEndpoint().empty()) GTEST_SKIP() << "wine_cluster.sh started no TLS member (openssl missing?)";
    TrustedCa ca(vccbs_test::getEnv("VCCSDK_TEST_ETCD_TLS_CA"));
    ASSERT_TRUE(ca.ok());
    vccbs_test::ScenarioOptions o;
    o.timeoutSeconds = 60;
    o.env["VCCSDK_STORE"] = "{dir}\\store\\";
    o.env["VCCSDK_ETCD_ENDPOINTS"] = tlsEndpoint();
    o.env["VCCSDK_ETCD_PREFIX"] = "/wine-stream/module/";
    const vccbs_test::ScenarioResult r = vccbs_test::runScenario("freesTheModuleWhileItsStreamCloses", o);
    EXPECT_TRUE(r.ok()) << r.describe();
    std::printf("[ figures  ] %s", r.out.c_str());
}

}  // namespace
