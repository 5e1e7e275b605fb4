// The one thing the etcd client needs of the network: POST a JSON body to a URL
// and read the answer, within a deadline. Linux uses libcurl (curl_transport.h);
// another system may put its own HTTP stack behind this interface.
#ifndef VCCSDK_HTTP_TRANSPORT_H
#define VCCSDK_HTTP_TRANSPORT_H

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
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // POSTs body (application/json) to url; authorization, when not empty, goes in
    // the Authorization header. timeoutMs bounds the whole call. Thread-safe.
    virtual HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                            long timeoutMs) = 0;
};

}  // namespace vccsdk

#endif  // VCCSDK_HTTP_TRANSPORT_H
