// The Windows build of the module (its own HTTP client over Winsock for the
// cluster's http:// endpoints) against a native local
// cluster, run under Wine by wine_cluster.sh, which starts the members, kills the
// leader when asked, and checks the acknowledged writes member by member.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sqlite3.h>
#include <vccbs/handler.h>

#include "e2e/run_program.h"
#include "socket_transport.h"
#include "support/scenario.h"
#include "vccsdk/module_loader.h"

namespace {

using e2e_test::ProgramResult;
using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;

std::string endpoints() { return vccbs_test::getEnv("VCCSDK_TEST_ETCD_ENDPOINTS"); }
// A path in the folder shared with the script. The leader test writes "kill-leader" there, waits
// for "killed" to appear and leaves its list of writes in "acked".
std::string handshake(const std::string& name) {
    return vccbs_test::joinPath(vccbs_test::getEnv("VCCSDK_TEST_HANDSHAKE"), name);
}

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// ahead of any step that needs the cluster; in a helper it would end only the helper.
#define REQUIRE_CLUSTER()    \
    if (endpoints().empty()) \
    GTEST_SKIP() << "run through tests/vccsdk_etcd/wine_cluster.sh, which starts the cluster"

// The environment of one simulated machine. Registry, keys and store lie in folders under name, so
// two names share nothing on disk; with the same prefix they meet only in the cluster.
Env machine(const vccbs_test::TempDir& dir, const std::string& name, const std::string& prefix) {
    return Env{{"VCCBS_REGISTRY", dir.file(name + "/registry")},
               {"VCCBS_KEYSTORE", dir.file(name + "/keys")},
               {"VCCSDK_STORE", dir.file(name + "/store") + "\\"},
               {"VCCSDK_ETCD_ENDPOINTS", endpoints()},
               {"VCCSDK_ETCD_PREFIX", prefix}};
}

// B's folders start without the value A set, so "blue" can reach B only by way of the cluster. The
// two file checks at the end show that each machine still keeps a mirror of its own.
TEST(EtcdUnderWine, TwoMachinesWithTheirOwnMirrorsShareOneCluster) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-etcd-wine");
    const Env a = machine(dir, "a", "/wine-share/");
    const Env b = machine(dir, "b", "/wine-share/");
    ProgramResult r = e2e_test::runProgram(VCCBS_HOST_PATH, {"set", "app/color", "blue"}, a);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    r = e2e_test::runProgram(VCCBS_HOST_PATH, {"get", "--flush", "app/color"}, b);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "blue\n");
    r = e2e_test::runProgram(VCCBS_HOST_PATH, {"keys"}, b);
    EXPECT_EQ(r.out, "app/color\n") << r.describe();
    EXPECT_TRUE(vccbs_test::fileExists(dir.file("a/store/store-etcd-mirror.db")));
    EXPECT_TRUE(vccbs_test::fileExists(dir.file("b/store/store-etcd-mirror.db")));
}

// The rows of a mirror file's copies of one prefix (any cluster), -1 when it cannot be read.
int mirroredRows(const std::string& file, const std::string& prefix) {
    sqlite3* db = nullptr;
    int n = -1;
    // Opened read-only so that polling never creates the file: until the module has made it, the
    // open fails and n stays -1, which a waiting caller takes as "not yet".
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        // For "/wine-mirror/" the pattern is "@%/wine-mirror/%": table names that start with @ and
        // hold the prefix somewhere after it, whatever stands between.
        const std::string like = "@%" + prefix + "%";
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE tbl LIKE ?1", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(s, 1, like.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        // Finalizing a null statement does nothing, so this also serves a failed prepare.
        sqlite3_finalize(s);
    }
    // A failed open can still leave a handle to release, so the close stands outside the success
    // branch.
    sqlite3_close(db);
    return n;
}

// Machine A's module copies what B wrote before it started and follows what B
// writes while it runs (by the watch over http://, as on Linux), without A
// reading either key.
TEST(EtcdUnderWine, TheMirrorCopiesThePrefixAndFollowsIt) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-etcd-wine");
    const Env b = machine(dir, "b", "/wine-mirror/");
    ProgramResult r = e2e_test::runProgram(VCCBS_HOST_PATH, {"set", "app/before", "1"}, b);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const vccsdk_test::SdkModule module = vccsdk_test::loadSdkModule(VCCSDK_MODULE_PATH);
    ASSERT_TRUE(module.ok());
    // The module is loaded into this process and so reads this process's environment, unlike the
    // host program, which gets its settings through the Env map.
    vccsdk_test::setEnv("VCCSDK_STORE", dir.file("a") + "\\");
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", endpoints());
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "/wine-mirror/");
    ICCHandler* h = module.create();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(h->init(nullptr));
    ASSERT_TRUE(h->isUsable());
    const std::string file = dir.file("a/store-etcd-mirror.db");
    // Polls up to 300 times with 50 ms between, about 15 s in all. The count must match exactly,
    // so a surplus row fails the wait just as a missing one does.
    auto waitRows = [&](int want) {
        for (int i = 0; i < 300; ++i) {
            if (mirroredRows(file, "/wine-mirror/") == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // One row is the key B wrote before the module was loaded; the second can come only from
    // following the prefix, as this test never reads through h.
    EXPECT_TRUE(waitRows(1)) << mirroredRows(file, "/wine-mirror/");
    r = e2e_test::runProgram(VCCBS_HOST_PATH, {"set", "app/after", "2"}, b);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(waitRows(2)) << mirroredRows(file, "/wine-mirror/");
    module.destroy();  // ends the watch
    // Emptied again because the environment outlives the test and later tests run in the same
    // process.
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", "");
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "");
    vccsdk_test::setEnv("VCCSDK_STORE", "");
}

// Takes a watch stream's text; waits for a count of a part of it.
class StreamText final : public vccsdk::StreamSink {
public:
    // Never asks for an end, so in the watch test the stream should last until the stop.
    bool take(const char* data, std::size_t size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(data, size);
        m_cv.notify_all();
        return true;
    }
    // The condition is checked before the first wait, so text that arrived earlier counts too.
    // False after 10 s without enough matches.
    bool waitFor(const std::string& part, std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return occurrences(part) >= count; });
    }
    std::size_t count(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return occurrences(part);
    }

private:
    // The caller must hold m_mutex. The search goes on one character after each match, so
    // overlapping matches count: "aa" is found twice in "aaa".
    std::size_t occurrences(const std::string& part) const {
        std::size_t n = 0;
        for (std::size_t at = m_text.find(part); at != std::string::npos; at = m_text.find(part, at + 1)) ++n;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_text;
};

// Winsock under Wine keeps a watch open across pauses (WinHTTP's synchronous
// reads ended it at the first one), hands each event over as it comes, and a
// stop from another thread ends the waiting stream at once.
TEST(EtcdUnderWine, TheModulesOwnClientKeepsAWatchOpenAndStopsItAtOnce) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-etcd-wine");
    const std::string all = endpoints();
    // One stream needs one member, so the first endpoint is enough. Without a comma find gives
    // npos and substr keeps the whole string.
    const std::string endpoint = all.substr(0, all.find(','));
    vccsdk::SocketTransport transport(1000);
    StreamText text;
    vccsdk::StreamStop stop;
    // The whole key space from "/wine-stream/" to "/wine-stream0" (Base64).
    const std::string request = R"({"create_request":{"key":"L3dpbmUtc3RyZWFtLw==","range_end":"L3dpbmUtc3RyZWFtMA=="}})";
    // Written by the watching thread without a lock, so it may be read only after the join; ended
    // is atomic because the loop reads it while that thread runs.
    vccsdk::HttpAnswer answer;
    std::atomic<bool> ended{false};
    std::thread watching([&] {
        answer = transport.stream(endpoint + "/v3/watch", request, "", text, stop, 0);
        ended = true;
    });
    // The request names no start revision, so the watch reports only changes made after it was
    // created. A write before this confirmation could be missed.
    EXPECT_TRUE(text.waitFor("\"created\":true", 1));
    const Env b = machine(dir, "b", "/wine-stream/");
    for (int i = 1; i <= 2; ++i) {
        ProgramResult r = e2e_test::runProgram(VCCBS_HOST_PATH, {"set", "app/key", std::to_string(i)}, b);
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        // Each write is awaited before the next one is made, so the events cannot be merged into
        // one message: the count reaches 1 in the first round and 2 in the second.
        EXPECT_TRUE(text.waitFor("\"events\"", static_cast<std::size_t>(i))) << i;
        // A pause longer than any read's: the stream stays open.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(ended.load());
    }
    // Taken right before the stop, so the time covers both the stop and the thread's way out of
    // its waiting read.
    const auto start = Clock::now();
    stop.stop();
    watching.join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2000);
    EXPECT_EQ(answer.kind, vccsdk::HttpAnswer::kAnswered) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_GE(text.count("\"events\""), 2u);
}

// A loopback listener of Winsock's own that accepts and then does what a test
// asks with each connection.
class WinsockListener {
public:
    WinsockListener() {
        WSADATA data;
        // Winsock counts startups per process; the destructor's WSACleanup gives back just this
        // one, so the transport's use of Winsock goes on.
        WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays 0, which lets the system pick a free one; getsockname then tells which.
        // If a step fails, m_port remains 0.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof a;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_socket, 4) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~WinsockListener() {
        closesocket(m_socket);
        WSACleanup();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v3/kv/range"; }
    int port() const { return m_port; }
    // Accepts one connection, reads the request's first bytes, sends reply, and
    // closes after holdMs.
    std::thread serveOnce(std::string reply, int holdMs) {
        // The thread uses this listener's socket, so the caller must join it before the listener
        // goes. It need not be running before the client connects: the socket already listens, and
        // the connection waits in its queue.
        return std::thread([this, reply, holdMs] {
            const SOCKET c = accept(m_socket, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            char buffer[4096];
            recv(c, buffer, sizeof buffer, 0);
            if (!reply.empty()) send(c, reply.data(), static_cast<int>(reply.size()), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            closesocket(c);
        });
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
};

// Over Winsock the client tells the cases the client's rounds rely on apart:
// refused at once, timed out at its bound, an answer cut short.
TEST(EtcdUnderWine, TheModulesOwnClientTellsRefusedTimedOutAndCutAnswersApart) {
    vccsdk::SocketTransport transport(1000);
    const auto took = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    std::string refusedUrl;
    {
        WinsockListener gone;
        refusedUrl = gone.url();
    }  // closed: nothing listens there now
    auto start = Clock::now();
    vccsdk::HttpAnswer a = transport.post(refusedUrl, "{}", "", 2000);
    EXPECT_EQ(a.kind, vccsdk::HttpAnswer::kUnreachable);
    EXPECT_FALSE(a.timedOut) << a.error;
    EXPECT_EQ(a.error, "connection refused");
    EXPECT_LT(took(start), 1500);

    WinsockListener server;
    // Stays silent for 1,500 ms while the call allows 400. The upper limit of 1,400 below is under
    // the hold time, so a return caused by the server's close would fail the test.
    std::thread stall = server.serveOnce("", 1500);
    start = Clock::now();
    a = transport.post(server.url(), "{}", "", 400);
    // Measured before the join, which waits out the rest of the server's 1,500 ms.
    const long long stalled = took(start);
    stall.join();
    EXPECT_EQ(a.kind, vccsdk::HttpAnswer::kUnreachable);
    EXPECT_TRUE(a.timedOut) << a.error;
    EXPECT_GE(stalled, 390);
    EXPECT_LT(stalled, 1400);

    // Announces 50 bytes, sends 6 and closes at once: the close must be reported as such, not as a
    // timeout.
    std::thread cut = server.serveOnce("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"part", 0);
    a = transport.post(server.url(), "{}", "", 2000);
    cut.join();
    EXPECT_EQ(a.kind, vccsdk::HttpAnswer::kUnreachable);
    EXPECT_FALSE(a.timedOut) << a.error;
    EXPECT_NE(a.error.find("closed"), std::string::npos) << a.error;

    // The server closes here as well, but only after the zero-length chunk that completes the
    // body, so this one counts as answered.
    std::thread good = server.serveOnce("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 0);
    a = transport.post(server.url(), "{}", "", 2000);
    good.join();
    EXPECT_EQ(a.kind, vccsdk::HttpAnswer::kAnswered) << a.error;
    EXPECT_EQ(a.body, "{}");
}

// Writes new keys until 20 are acknowledged, has the script kill the leader, then goes on until 20
// more succeed. Writes may fail during the election; what counts is that every acknowledged key is
// listed for the script to look up.
TEST(EtcdUnderWine, KillingTheLeaderLosesNoAcknowledgedWrite) {
    REQUIRE_CLUSTER();
    vccbs_test::TempDir dir("vccsdk-etcd-wine");
    const vccsdk_test::SdkModule module = vccsdk_test::loadSdkModule(VCCSDK_MODULE_PATH);
    ASSERT_TRUE(module.ok());
    vccsdk_test::setEnv("VCCSDK_STORE", dir.file("store") + "\\");
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", endpoints());
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "/wine-kill/");
    vccsdk_test::setEnv("VCCSDK_ETCD_RETRY_MS", "200");
    ICCHandler* h = module.create();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(h->init(nullptr));
    ASSERT_TRUE(h->isUsable());

    std::vector<std::string> acked;
    int afterKill = 0;
    bool killed = false;
    const auto end = Clock::now() + std::chrono::seconds(60);
    // Ends after 20 successes past the kill, or at 60 s, a limit that includes the wait for the
    // script.
    for (int i = 0; i < 100000 && afterKill < 20 && Clock::now() < end; ++i) {
        char key[16];
        // Each attempt takes a new number, so a failed key is never tried again and the list holds
        // only keys whose own write was acknowledged. Number 7 gives "w00007".
        std::snprintf(key, sizeof key, "w%05d", i);
        if (h->write("maintable", key, "v", true, 0)) {
            acked.push_back(key);
            if (killed) ++afterKill;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Reached right after the 20th success. Writing pauses until the script reports the kill,
        // for up to 200 waits of 100 ms, so that each success counted in afterKill began after it.
        if (!killed && acked.size() == 20) {
            ASSERT_TRUE(vccbs_test::writeFile(handshake("kill-leader"), "1"));
            for (int w = 0; w < 200 && !vccbs_test::fileExists(handshake("killed")); ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(vccbs_test::fileExists(handshake("killed")));
            killed = true;
        }
    }
    EXPECT_GE(afterKill, 20) << "writes did not succeed again after the election";
    // The first line is the prefix and table, followed by one key per line in the order of
    // writing.
    std::string list = "/wine-kill/maintable/\n";
    for (const std::string& k : acked) list += k + "\n";
    EXPECT_TRUE(vccbs_test::writeFile(handshake("acked"), list));  // checked by wine_cluster.sh
    module.destroy();
    vccsdk_test::setEnv("VCCSDK_ETCD_ENDPOINTS", "");
    vccsdk_test::setEnv("VCCSDK_ETCD_PREFIX", "");
    vccsdk_test::setEnv("VCCSDK_ETCD_RETRY_MS", "");
    vccsdk_test::setEnv("VCCSDK_STORE", "");
}

}  // namespace
