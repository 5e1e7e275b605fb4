// The one thing the etcd client needs of the network: POST a JSON body to a URL
// and read the answer, within a deadline. http:// endpoints use the module's own
// HTTP/1.1 client (socket_transport.h) on every platform. https:// uses libcurl
// on Linux (curl_transport.h) and WinHTTP on Windows (winhttp_transport.h): no
// TLS stack or CA bundle to build and ship there, and the members' certificates
// are checked against the Windows certificate store, where administrators
// manage trust already.
#ifndef VCCSDK_HTTP_TRANSPORT_H
#define VCCSDK_HTTP_TRANSPORT_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vccsdk {

// Milliseconds of a steady clock: the deadlines of the transports, the client's
// rounds, the store's hold-off and the mirror sync (socket_transport.cpp).
long long steadyMs();

struct HttpAnswer {
    enum Kind {
        kAnswered,     // an HTTP answer arrived: status and body are set
        kUnreachable,  // no answer: connection refused or reset, timeout, name not found
        kRefused,      // TLS failed: certificate, CA or handshake; a setting is wrong
    };
    Kind kind = kUnreachable;
    long status = 0;
    std::string body;
    std::string error;  // the transport's reason when there was no answer
    // kUnreachable because the time ran out (the member may be alive but slow or
    // hung), rather than at once (refused, reset, no such host).
    bool timedOut = false;
};

// Takes the body of a streamed answer as it arrives.
class StreamSink {
public:
    // False ends the stream.
    virtual bool take(const char* data, std::size_t size) = 0;

protected:
    ~StreamSink() = default;
};

// Ends a stream from another thread, promptly: the transport registers how to
// wake its wait while the stream runs.
class StreamStop {
public:
    void stop() {
        m_stopped.store(true, std::memory_order_release);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wake) m_wake();
    }
    bool stopped() const { return m_stopped.load(std::memory_order_acquire); }
    // For transports: wake is called (under the stop's lock) by stop(); cleared
    // with an empty function before what it wakes goes away.
    void setWake(std::function<void()> wake) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake = std::move(wake);
    }

private:
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::function<void()> m_wake;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // POSTs body (application/json) to url; authorization, when not empty, goes in
    // the Authorization header. timeoutMs bounds the whole call. Thread-safe.
    virtual HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                            long timeoutMs) = 0;
    // POSTs body and hands the answer's body to sink as it arrives, for as long as
    // the server sends it, until sink answers false, stop is stopped or timeoutMs
    // (0: no bound) runs out (kUnreachable, timedOut). The
    // answer's body stays empty; kAnswered with the status when the stream ended
    // from the server's side or by sink or stop. A transport that cannot stream
    // answers kUnreachable with error "streaming unsupported" at once.
    virtual HttpAnswer stream(const std::string& url, const std::string& body, const std::string& authorization,
                              StreamSink& sink, StreamStop& stop, long timeoutMs) {
        (void)timeoutMs;
        (void)url;
        (void)body;
        (void)authorization;
        (void)sink;
        (void)stop;
        HttpAnswer a;
        a.error = "streaming unsupported";
        return a;
    }
};

// What the transport is made with.
struct TransportOptions {
    long connectTimeoutMs = 1000;
    std::string caCert, cert, key;  // PEM files (libcurl only)
    // Their bytes, as the settings read them: libcurl is given these, never the
    // names (a file swapped or a FIFO put there later is not opened).
    std::string caCertPem, certPem, keyPem;
};

// The system's TLS transport; null with a one-line reason in error when it cannot
// take these options.
std::unique_ptr<HttpTransport> makeHttpTransport(const TransportOptions& options, std::string& error);

// The transport for these endpoints: the module's own client when every one is
// http:// and no PEM file is set, else makeHttpTransport's (transport_choice.cpp).
std::unique_ptr<HttpTransport> makeTransportFor(const std::vector<std::string>& endpoints,
                                                const TransportOptions& options, std::string& error);

}  // namespace vccsdk

#endif  // VCCSDK_HTTP_TRANSPORT_H
