// The one thing the etcd client needs of the network: POST a JSON body to a URL
// and read the answer, within a deadline. Linux uses libcurl (curl_transport.h),
// Windows its own WinHTTP (winhttp_transport.h): no TLS stack or CA bundle to
// build and ship there, and the members' certificates are checked against the
// Windows certificate store, where administrators manage trust already.
#ifndef VCCSDK_HTTP_TRANSPORT_H
#define VCCSDK_HTTP_TRANSPORT_H

#include <memory>
#include <string>

namespace vccsdk {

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

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // POSTs body (application/json) to url; authorization, when not empty, goes in
    // the Authorization header. timeoutMs bounds the whole call. Thread-safe.
    virtual HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                            long timeoutMs) = 0;
};

// What the transport is made with.
struct TransportOptions {
    long connectTimeoutMs = 1000;
    std::string caCert, cert, key;  // PEM files (libcurl only)
};

// The system's transport; null with a one-line reason in error when it cannot
// take these options.
std::unique_ptr<HttpTransport> makeHttpTransport(const TransportOptions& options, std::string& error);

}  // namespace vccsdk

#endif  // VCCSDK_HTTP_TRANSPORT_H
