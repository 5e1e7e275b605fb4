// The module's own HTTP client against a local server that answers each
// connection from a script: well, or by closing mid-body, stalling, sending a bad
// chunk or closing a kept connection; a port nothing listens on, and a listener
// whose queue is full (connect never completes). The watch stream: data handed
// over as it arrives, and a stop from another thread ends a stalled stream.
// libcurl's transport against the same server where the two share a rule.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "curl_transport.h"
#include "socket_transport.h"

namespace {

using vccsdk::HttpAnswer;
using vccsdk::SocketTransport;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Reads one request (head and Content-Length body) from fd; false when the
// client closed first.
bool readRequest(int fd, std::string& request) {
    request.clear();
    char buffer[4096];
    for (;;) {
        const std::size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::size_t at = request.find("Content-Length: ");
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
            if (request.size() >= end + 4 + length) return true;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(n));
    }
}

void sendText(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Answers each accepted connection with script(connection number, fd) on a
// thread of its own; stops when destroyed.
class ScriptedServer {
public:
    using Script = std::function<void(int connection, int fd)>;
    // accept false: a listener that never accepts, its queue of backlog fills.
    explicit ScriptedServer(Script script, int backlog = 16, bool accept = true) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, backlog) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        if (accept) m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        for (std::thread& t : m_workers) t.join();
        ::close(m_listen);
    }
    std::string url(const std::string& path = "/v3/kv/range") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    // Wakes a script that waits on release().
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    // For scripts: waits until release() or the server's end, at most 10 s.
    void waitRelease() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released || m_stop.load(); });
    }
    bool stopping() const { return m_stop.load(); }

private:
    void serve() {
        for (int n = 0; !m_stop; ++n) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_accepted;
            m_workers.emplace_back([this, n, fd] {
                m_script(n, fd);
                ::close(fd);
            });
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// Serves every request of a connection with answer (keep-alive).
ScriptedServer::Script serveAll(const std::string& answer) {
    return [answer](int, int fd) {
        std::string request;
        while (readRequest(fd, request)) sendText(fd, answer);
    };
}

TEST(SocketTransport, KeepsOneConnectionAliveAndSendsTheRequestAsGiven) {
    std::string seen;
    std::mutex seenMutex;
    ScriptedServer server([&](int, int fd) {
        std::string request;
        while (readRequest(fd, request)) {
            {
                std::lock_guard<std::mutex> lock(seenMutex);
                seen = request;
            }
            sendText(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n");
        }
    });
    SocketTransport t(1000);
    for (int i = 0; i < 3; ++i) {
        const HttpAnswer a = t.post(server.url("/v3/kv/put"), "{\"k\":1}", "token-1", 2000);
        ASSERT_EQ(a.kind, HttpAnswer::kAnswered) << a.error;
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "{\"a\":1}");
    }
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(t.connectionsOpened(), 1);
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen, "POST /v3/kv/put HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\nContent-Type: application/json\r\nContent-Length: 7\r\nAuthorization: token-1\r\n\r\n"
                        "{\"k\":1}");
}

TEST(SocketTransport, AConnectionTheServerClosedIsReplacedAndTheRequestSentAgain) {
    // Each connection serves one request, then closes: once at once (seen
    // while idle), once only after the next request arrived (seen on use).
    ScriptedServer server([](int n, int fd) {
        std::string request;
        if (!readRequest(fd, request)) return;
        sendText(fd, kOk);
        if (n == 1 && readRequest(fd, request)) return;  // took the request, closes without an answer
    });
    SocketTransport t(1000);
    for (int i = 0; i < 3; ++i) {
        const HttpAnswer a = t.post(server.url(), "{}", "", 2000);
        ASSERT_EQ(a.kind, HttpAnswer::kAnswered) << i << ": " << a.error;
        EXPECT_EQ(a.body, "{}");
    }
    EXPECT_EQ(server.accepted(), 3);
}

TEST(SocketTransport, ServersThatMisbehaveGiveNoAnswer) {
    struct Case {
        const char* name;
        std::string answer;  // sent after the request; then the connection stays open (stall) or closes
        bool stall;
        bool timedOut;
        const char* error;  // a part of the error text
    };
    const Case cases[] = {
        {"closes mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial", false, false, "closed"},
        {"closes mid-head", "HTTP/1.1 200 OK\r\nContent-Le", false, false, "closed"},
        {"closes without an answer", "", false, false, "closed"},
        {"stalls before the answer", "", true, true, "in time"},
        {"stalls mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", true, true, "in time"},
        {"a bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, false, "malformed"},
        {"a chunk size that overflows",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", true, false, "malformed"},
        {"no HTTP at all", "220 smtp.example ESMTP\r\n", true, false, "malformed"},
        {"an answer beyond the bound", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", true, false, "bound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer* self = nullptr;
        ScriptedServer s2([&c, &self](int, int fd) {
            std::string request;
            if (!readRequest(fd, request)) return;
            sendText(fd, c.answer);
            if (c.stall) self->waitRelease();
        });
        self = &s2;
        SocketTransport t(1000, 4096);
        const auto start = Clock::now();
        const HttpAnswer a = t.post(s2.url(), "{}", "", 400);
        const long long took = msSince(start);
        s2.release();
        EXPECT_EQ(a.kind, HttpAnswer::kUnreachable);
        EXPECT_EQ(a.timedOut, c.timedOut);
        EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
        EXPECT_TRUE(a.body.empty());
        // The bound holds (a generous margin for a loaded machine), and a fault is not waited out.
        EXPECT_LT(took, c.timedOut ? 3000 : 350) << took;
        if (c.timedOut) {
            EXPECT_GE(took, 390);
        }
    }
}

TEST(SocketTransport, ARefusedConnectionIsUnreachableAtOnceAndAFullListenerTimesOut) {
    int port;
    {
        ScriptedServer gone(nullptr, 1, false);
        port = gone.port();
    }  // closed: nothing listens there now
    SocketTransport t(300);
    auto start = Clock::now();
    HttpAnswer a = t.post("http://127.0.0.1:" + std::to_string(port) + "/v3/kv/range", "{}", "", 2000);
    EXPECT_EQ(a.kind, HttpAnswer::kUnreachable);
    EXPECT_FALSE(a.timedOut);
    EXPECT_EQ(a.error, "connection refused");
    EXPECT_LT(msSince(start), 500);

    // A listener that never accepts, its queue filled: the next connect hangs
    // until the connect bound (300 ms), well inside the call's 2,000 ms.
    ScriptedServer full(nullptr, 0, false);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(full.port()));
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    start = Clock::now();
    a = t.post(full.url(), "{}", "", 2000);
    const long long took = msSince(start);
    for (int fd : fillers) ::close(fd);
    EXPECT_EQ(a.kind, HttpAnswer::kUnreachable);
    EXPECT_TRUE(a.timedOut) << a.error;
    EXPECT_NE(a.error.find("connect"), std::string::npos) << a.error;
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 1500);
}

TEST(SocketTransport, HostNamesAndIpv6Literals) {
    ScriptedServer server(serveAll(kOk));
    SocketTransport t(1000);
    HttpAnswer a = t.post("http://localhost:" + std::to_string(server.port()) + "/v3/kv/range", "{}", "", 2000);
    EXPECT_EQ(a.kind, HttpAnswer::kAnswered) << a.error;

    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof six;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&six), sizeof six) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&six), &size) != 0) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    std::thread answer([fd] {
        pollfd p{fd, POLLIN, 0};
        const int c = ::poll(&p, 1, 3000) == 1 ? ::accept(fd, nullptr, nullptr) : -1;
        std::string request;
        if (c >= 0 && readRequest(c, request)) sendText(c, kOk);
        if (c >= 0) ::close(c);
    });
    a = t.post("http://[::1]:" + std::to_string(ntohs(six.sin6_port)) + "/v3/kv/range", "{}", "", 2000);
    answer.join();
    ::close(fd);
    EXPECT_EQ(a.kind, HttpAnswer::kAnswered) << a.error;
    EXPECT_EQ(a.body, "{}");
}

class Collect final : public vccsdk::StreamSink {
public:
    bool take(const char* data, std::size_t size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(data, size);
        m_cv.notify_all();
        return m_text.find("end") == std::string::npos;
    }
    bool waitFor(const std::string& part) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_text.find(part) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_text;
};

TEST(SocketTransport, AStreamHandsItsChunksOverAsTheyComeAndStopsFromAnotherThread) {
    ScriptedServer* self = nullptr;
    ScriptedServer server([&self](int, int fd) {
        std::string request;
        if (!readRequest(fd, request)) return;
        sendText(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n");
        self->waitRelease();  // the client must have the first chunk before the second exists
        sendText(fd, "7\r\nsecond\n\r\n");
        // Then silence: only the stop ends the stream.
        while (!self->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    self = &server;
    SocketTransport t(1000);
    Collect sink;
    vccsdk::StreamStop stop;
    HttpAnswer a;
    std::thread streaming([&] { a = t.stream(server.url("/v3/watch"), "{}", "", sink, stop, 0); });
    EXPECT_TRUE(sink.waitFor("first\n"));
    EXPECT_EQ(sink.text(), "first\n");
    server.release();
    EXPECT_TRUE(sink.waitFor("second\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    stop.stop();
    streaming.join();
    EXPECT_LT(msSince(start), 500);
    EXPECT_EQ(a.kind, HttpAnswer::kAnswered);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(sink.text(), "first\nsecond\n");
}

TEST(SocketTransport, AStreamEndsWhenItsSinkSaysSoAndKeepsAnErrorAnswersBody) {
    ScriptedServer server([](int n, int fd) {
        std::string request;
        if (!readRequest(fd, request)) return;
        if (n == 0)
            sendText(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nend\n\r\n5\r\nmore\n\r\n");
        else
            sendText(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 25\r\n\r\n{\"error\":\"invalid token\"}");
        std::string rest;
        readRequest(fd, rest);  // until the client closes
    });
    SocketTransport t(1000);
    Collect sink;
    vccsdk::StreamStop stop;
    HttpAnswer a = t.stream(server.url("/v3/watch"), "{}", "", sink, stop, 2000);
    EXPECT_EQ(a.kind, HttpAnswer::kAnswered);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(sink.text(), "end\n");
    Collect other;
    a = t.stream(server.url("/v3/watch"), "{}", "", other, stop, 2000);
    EXPECT_EQ(a.kind, HttpAnswer::kAnswered);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, "{\"error\":\"invalid token\"}");
    EXPECT_EQ(other.text(), "");
}

TEST(SocketTransport, AStopBeforeTheStreamOpensEndsItAtOnce) {
    ScriptedServer server(serveAll(kOk));
    SocketTransport t(1000);
    Collect sink;
    vccsdk::StreamStop stop;
    stop.stop();
    const auto start = Clock::now();
    const HttpAnswer a = t.stream(server.url("/v3/watch"), "{}", "", sink, stop, 0);
    EXPECT_LT(msSince(start), 200);
    EXPECT_EQ(a.kind, HttpAnswer::kAnswered);
    EXPECT_EQ(server.accepted(), 0);
}

// A stream runs over a connection of its own and drops it at its end (it may be
// half-way through an answer); the calls' kept-alive connection stays for the
// calls after it, so over TLS a watch never costs the next call a handshake.
TEST(CurlTransport, AStreamLeavesTheCallsKeptConnectionAlone) {
    ScriptedServer server([](int, int fd) {
        std::string request;
        while (readRequest(fd, request)) {
            if (request.find("POST /v3/watch") == 0) {
                sendText(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nend\n\r\n");
                readRequest(fd, request);  // until the client closes
                return;
            }
            sendText(fd, kOk);
        }
    });
    vccsdk::TransportOptions options;
    vccsdk::CurlTransport t(options);
    const auto call = [&] {
        const HttpAnswer a = t.post(server.url(), "{}", "", 2000);
        EXPECT_EQ(a.kind, HttpAnswer::kAnswered) << a.error;
        EXPECT_EQ(a.body, "{}");
    };
    call();
    Collect sink;
    vccsdk::StreamStop stop;
    const HttpAnswer a = t.stream(server.url("/v3/watch"), "{}", "", sink, stop, 2000);
    EXPECT_EQ(a.kind, HttpAnswer::kAnswered) << a.error;
    EXPECT_EQ(sink.text(), "end\n");
    call();
    call();
    EXPECT_EQ(server.accepted(), 2) << "the calls' connection and the stream's";
}

}  // namespace
