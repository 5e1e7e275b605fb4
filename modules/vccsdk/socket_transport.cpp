/*
 * Sends HTTP POST requests over sockets and returns either the whole answer or a stream of body
 * pieces handed to a sink. Both public calls set a deadline and enter one exchange routine, which
 * takes an idle connection or opens a new one, sends the request and feeds received bytes to a
 * parser until it reports an end. A finished connection may go back to the idle list for the same
 * host and port. The idle list and the connection counter are shared between threads under one
 * mutex, which is not held during network waits.
 */
#include "socket_transport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "http_wire.h"

namespace vccsdk {
namespace {

// Idle connections kept per transport, beyond which they are closed.
constexpr std::size_t kMaxIdle = 16;
// What an answer other than 200 to a stream keeps of its body.
constexpr std::size_t kStreamErrorBody = 4096;

bool isLiteral(const std::string& host) {
    if (host.find(':') != std::string::npos) return true;  // IPv6
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// A name looked up in a thread of its own, waited for until deadline (0: none)
// or stop. The thread owns its share of the result and finishes on its own.
struct Lookup {
    // Guards the fields below, which the lookup thread writes and the waiting caller reads.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    NetStatus status = NetStatus::kFailed;
    std::vector<std::string> addresses;
    std::string error;
};

NetStatus lookUp(const std::string& host, const std::string& port, long long deadline, StreamStop* stop,
                 std::vector<std::string>& addresses, std::string& error) {
    // Shared ownership lets the caller give up on a timeout or stop while the thread still has a
    // valid place for its result.
    std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
    try {
        // Host and port are captured by copy, because the caller's strings may be gone before the
        // lookup ends.
        std::thread([lookup, host, port] {
            std::vector<std::string> found;
            std::string why;
            const NetStatus s = resolveAddresses(host, port, false, found, why);
            // Taken only after the blocking lookup, so the caller can keep checking its deadline
            // and stop meanwhile.
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->status = s;
            lookup->addresses = std::move(found);
            lookup->error = std::move(why);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started: the lookup runs in the caller's thread and lasts as long as
        // the name service takes, whatever the deadline.
        return resolveAddresses(host, port, false, addresses, error);
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->finished) {
        if (stop && stop->stopped()) return NetStatus::kWoken;
        // A stop does not signal this condition variable, so it is polled at least every 50 ms;
        // with 20 ms left the wait is 20 ms.
        long long slice = 50;
        if (deadline != 0) {
            const long long left = deadline - steadyMs();
            if (left <= 0) {
                error = "looking up " + host + " timed out";
                return NetStatus::kTimedOut;
            }
            slice = std::min(slice, left);
        }
        lookup->done.wait_for(lock, std::chrono::milliseconds(slice));
    }
    addresses = std::move(lookup->addresses);
    error = std::move(lookup->error);
    return lookup->status;
}

HttpAnswer unreachable(NetStatus status, const std::string& error) {
    HttpAnswer a;
    a.kind = HttpAnswer::kUnreachable;
    a.timedOut = status == NetStatus::kTimedOut;
    if (status == NetStatus::kRefused)
        a.error = "connection refused";
    else if (a.timedOut)
        a.error = error.empty() ? "timed out" : error;
    else
        a.error = error.empty() ? "the connection failed" : error;
    return a;
}

}  // namespace

long long steadyMs() {
    // A steady clock, so changing the system time neither shortens nor extends a deadline.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SocketTransport::SocketTransport(long connectTimeoutMs, std::uint64_t maxAnswerBytes)
    : m_connectTimeoutMs(connectTimeoutMs > 0 ? connectTimeoutMs : 1), m_maxAnswerBytes(maxAnswerBytes) {}

SocketTransport::~SocketTransport() = default;

int SocketTransport::connectionsOpened() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opened;
}

// Searches from the newest entry back, as the one used last is the least likely to have been
// closed by the server. Entries found unusable are closed and the search goes on; null means that
// a new connection is needed.
std::unique_ptr<NetSocket> SocketTransport::takeIdle(const std::string& hostPort) {
    for (;;) {
        std::unique_ptr<NetSocket> s;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find_if(m_idle.rbegin(), m_idle.rend(),
                                   [&hostPort](const Idle& i) { return i.hostPort == hostPort; });
            if (it == m_idle.rend()) return nullptr;
            s = std::move(it->socket);
            // A reverse iterator's base() is one element further on, so it is advanced first to
            // erase the very element found.
            m_idle.erase(std::next(it).base());
        }
        // Checked outside the lock: the socket has left the list and belongs to this call alone.
        if (s->idleUsable()) return s;
    }
}

void SocketTransport::keepIdle(const std::string& hostPort, std::unique_ptr<NetSocket> socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The limit holds for all hosts together. With 16 kept, the oldest is closed to make room for
    // the new one.
    if (m_idle.size() >= kMaxIdle) m_idle.erase(m_idle.begin());
    m_idle.push_back(Idle{hostPort, std::move(socket)});
}

NetStatus SocketTransport::open(const HttpUrl& url, long long deadline, Waker* waker, StreamStop* stop,
                                NetSocket& socket, std::string& error) {
    const long long connectBy = steadyMs() + m_connectTimeoutMs;
    // Lookup and connect share one limit, the earlier of the two. At 1000 with a connect timeout
    // of 3000, a deadline of 2500 gives 2500 and no deadline gives 4000.
    const long long bound = deadline == 0 ? connectBy : std::min(deadline, connectBy);
    std::vector<std::string> addresses;
    const NetStatus found = isLiteral(url.host)
                                ? resolveAddresses(url.host, url.port, true, addresses, error)
                                : lookUp(url.host, url.port, bound, stop, addresses, error);
    if (found != NetStatus::kOk) return found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before connecting, so a refused attempt counts as well, while a failed lookup
        // does not.
        ++m_opened;
    }
    const NetStatus s = socket.connect(addresses, bound, waker, error);
    if (s == NetStatus::kTimedOut) error = "connect timed out after " + std::to_string(m_connectTimeoutMs) + " ms";
    return s;
}

HttpAnswer SocketTransport::exchange(const std::string& url, const std::string& body,
                                     const std::string& authorization, long long deadline, StreamSink* sink,
                                     StreamStop* stop) {
    HttpUrl u;
    std::string error, request;
    if (!parseHttpUrl(url, u, error)) return unreachable(NetStatus::kFailed, url + ": " + error);
    if (!buildPost(u, body, authorization, request))
        return unreachable(NetStatus::kFailed, "the request would hold a line break");
    // Only a stream can be stopped: a post makes no wake-up channel.
    std::unique_ptr<Waker> waker;
    Waker* w = nullptr;
    if (stop) {
        waker.reset(new Waker);
        if (!waker->ok()) return unreachable(NetStatus::kFailed, "no wake-up channel for the stream");
        w = waker.get();
        stop->setWake([w] { w->wake(); });
    }
    // Takes the wake callback out of stop on every return. Declared after waker, it is destroyed
    // first, so the callback is gone before the Waker it points to.
    struct ClearWake {
        StreamStop* stop;
        ~ClearWake() {
            if (stop) stop->setWake(std::function<void()>());
        }
    } clearWake{stop};
    HttpAnswer answer;
    // A stop is not an error: the answer counts as given, with status 0 when no response was being
    // read yet.
    const auto stopped = [&answer](int status) {
        answer.kind = HttpAnswer::kAnswered;
        answer.status = status;
        return answer;
    };
    // A stop made before setWake had no callback to call, so it is checked here once the callback
    // is in place.
    if (stop && stop->stopped()) return stopped(0);
    // A second attempt is made only when a kept connection turns out to be closed. It always uses
    // a new connection, so it is the last.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<NetSocket> s = attempt == 0 ? takeIdle(u.hostPort) : nullptr;
        const bool kept = s != nullptr;
        if (!s) {
            s.reset(new NetSocket);
            const NetStatus st = open(u, deadline, w, stop, *s, error);
            if (st == NetStatus::kWoken) return stopped(0);
            if (st != NetStatus::kOk) return unreachable(st, error);
        }
        NetStatus st = s->send(request.data(), request.size(), deadline, w, error);
        if (st == NetStatus::kWoken) return stopped(0);
        if (st == NetStatus::kClosed && kept) continue;  // closed while idle: a new connection
        if (st != NetStatus::kOk) return unreachable(st, error);

        ResponseParser parser(sink ? 0 : m_maxAnswerBytes);
        std::string errorBody;
        const ResponseParser::BodyFn take = [&](const char* data, std::size_t n) {
            if (!sink) {
                answer.body.append(data, n);
                return true;
            }
            // Only the body of a 200 goes to the sink, whose result is passed back to the parser.
            // Other bodies are kept as error text.
            if (parser.status() == 200) return sink->take(data, n);
            if (errorBody.size() < kStreamErrorBody)
                errorBody.append(data, std::min(n, kStreamErrorBody - errorBody.size()));
            return true;
        };
        char buffer[16384];
        bool retry = false;
        for (;;) {
            std::size_t got = 0;
            st = s->receive(buffer, sizeof buffer, got, deadline, w, error);
            if (st == NetStatus::kClosed) {
                // Only a kept connection with no byte of an answer qualifies. Once an answer has
                // begun, or on a new connection, the parser is told of the end and decides whether
                // the answer is complete.
                if (kept && !parser.started()) {
                    retry = true;  // the server closed the kept connection before it took the request
                    break;
                }
                parser.endOfInput();
            } else if (st == NetStatus::kWoken) {
                return stopped(parser.status());
            } else if (st != NetStatus::kOk) {
                // A partly received body is not handed out with a failure.
                answer.body.clear();
                return unreachable(st, st == NetStatus::kTimedOut ? "no complete answer in time" : error);
            } else {
                const std::size_t used = parser.feed(buffer, got, take);
                // Kept only if the answer is complete, no bytes follow it and the parser allows
                // reuse; extra bytes would be mistaken for the next answer. The socket has then
                // left s, which is fine because kDone returns below.
                if (parser.state() == ResponseParser::State::kDone && used == got && parser.keepAlive())
                    keepIdle(u.hostPort, std::move(s));
            }
            switch (parser.state()) {
                case ResponseParser::State::kHead:
                case ResponseParser::State::kBody:
                    // Continues the receive loop, not the switch: more bytes are needed.
                    continue;
                case ResponseParser::State::kDone:
                case ResponseParser::State::kStopped:
                    answer.kind = HttpAnswer::kAnswered;
                    answer.status = parser.status();
                    if (sink && parser.status() != 200) answer.body = errorBody;
                    return answer;
                case ResponseParser::State::kError:
                    answer.body.clear();
                    return unreachable(NetStatus::kFailed, (st == NetStatus::kClosed ? "" : "a malformed answer: ") +
                                                               parser.error());
            }
        }
        if (!retry) break;
        answer.body.clear();
    }
    return unreachable(NetStatus::kFailed, "the server closed the connection without an answer");
}

HttpAnswer SocketTransport::post(const std::string& url, const std::string& body, const std::string& authorization,
                                 long timeoutMs) {
    // At least 1 ms, because a deadline of 0 would mean none and a post could then wait forever.
    return exchange(url, body, authorization, steadyMs() + (timeoutMs > 0 ? timeoutMs : 1), nullptr, nullptr);
}

HttpAnswer SocketTransport::stream(const std::string& url, const std::string& body,
                                   const std::string& authorization, StreamSink& sink, StreamStop& stop,
                                   long timeoutMs) {
    // A timeout of 0 or less means no deadline, so a stream may stay open until it ends or is
    // stopped; lookup and connect remain bound by the connect timeout. A positive one covers the
    // whole stream, not the gaps between pieces.
    return exchange(url, body, authorization, timeoutMs > 0 ? steadyMs() + timeoutMs : 0, &sink, &stop);
}

}  // namespace vccsdk
