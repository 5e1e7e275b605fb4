// HttpTransport of the module's own for http:// endpoints: HTTP/1.1 over plain
// sockets (socket_io.h), with the answers parsed by http_wire.h. It brings no
// library of its own: on Linux a process whose endpoints are all http:// never
// loads libcurl (vccsdk_curl.so) and the forty libraries behind it, and on
// Windows the watch gets a stream that WinHTTP's synchronous reads do not give
// under Wine. https:// stays with the TLS transports (makeHttpTransport).
//
// Connections are kept alive: each call takes an idle connection to its
// host and port when there is one (checked first: one the server closed while
// idle is dropped) or opens a new one, and gives it back when the answer was
// complete and the server did not ask to close. A request on a kept connection
// that the server closed before any byte of an answer came is sent once more
// on a new connection (the server did not take it). Concurrent calls use
// connections of their own.
//
// Bounds: the connect within min(connectTimeoutMs, what the call has left); the
// whole call (name lookup, connect, request, answer) within timeoutMs; an answer
// of post() within maxAnswerBytes. A connection refused (nothing listens) is
// kUnreachable at once; a bound that ran out is kUnreachable with timedOut; a
// malformed answer, a reset or an early close is kUnreachable. kRefused (TLS)
// never happens here. A host name is looked up in a thread of its own so that
// the bound holds while the name service is slow (the lookup runs to its end in
// the background).
#ifndef VCCSDK_SOCKET_TRANSPORT_H
#define VCCSDK_SOCKET_TRANSPORT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http_transport.h"
#include "socket_io.h"

namespace vccsdk {

struct HttpUrl;

class SocketTransport : public HttpTransport {
public:
    static constexpr std::uint64_t kMaxAnswerBytes = 256u << 20;

    explicit SocketTransport(long connectTimeoutMs, std::uint64_t maxAnswerBytes = kMaxAnswerBytes);
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                    long timeoutMs) override;
    // The answer's body as it arrives; stop wakes every wait of the stream at once.
    HttpAnswer stream(const std::string& url, const std::string& body, const std::string& authorization,
                      StreamSink& sink, StreamStop& stop, long timeoutMs) override;

    // Connections opened so far (tests see the reuse).
    int connectionsOpened() const;

private:
    struct Idle {
        std::string hostPort;
        std::unique_ptr<NetSocket> socket;
    };
    HttpAnswer exchange(const std::string& url, const std::string& body, const std::string& authorization,
                        long long deadline, StreamSink* sink, StreamStop* stop);
    NetStatus open(const HttpUrl& url, long long deadline, Waker* waker, StreamStop* stop, NetSocket& socket,
                   std::string& error);
    std::unique_ptr<NetSocket> takeIdle(const std::string& hostPort);
    void keepIdle(const std::string& hostPort, std::unique_ptr<NetSocket> socket);

    long m_connectTimeoutMs;
    std::uint64_t m_maxAnswerBytes;
    mutable std::mutex m_mutex;
    std::vector<Idle> m_idle;
    int m_opened = 0;
};

}  // namespace vccsdk

#endif  // VCCSDK_SOCKET_TRANSPORT_H
