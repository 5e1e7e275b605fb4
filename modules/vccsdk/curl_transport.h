// HttpTransport over libcurl's easy interface, HTTP/1.1.
//
// Connections are kept alive and reused: each call borrows an easy handle from a
// pool (a handle keeps its own connections), so concurrent calls never share a
// handle and a sequence of calls from one thread reuses one connection.
// TLS: the peer is verified against CACERT (else the system's CAs); CERT and KEY
// give the client certificate. libcurl takes them as the bytes the settings
// read (TransportOptions), never by name.
#ifndef VCCSDK_CURL_TRANSPORT_H
#define VCCSDK_CURL_TRANSPORT_H

#include <mutex>
#include <string>
#include <vector>

#include "http_transport.h"

namespace vccsdk {

class CurlTransport : public HttpTransport {
public:
    explicit CurlTransport(TransportOptions options);
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                    long timeoutMs) override;
    // Over a handle of its own in a multi handle, so that stop wakes its wait.
    HttpAnswer stream(const std::string& url, const std::string& body, const std::string& authorization,
                      StreamSink& sink, StreamStop& stop, long timeoutMs) override;

private:
    // A pooled handle, else a new one.
    void* acquire();
    // A new handle with the transport's settings (null when it cannot take them).
    void* newHandle();
    void release(void* handle);
    // The answer when acquire made no handle.
    void noHandle(HttpAnswer& answer);

    TransportOptions m_options;
    std::mutex m_poolMutex;
    std::vector<void*> m_idle;  // CURL* easy handles
    std::string m_tlsError;     // why a handle could not take the TLS settings
};

}  // namespace vccsdk

#endif  // VCCSDK_CURL_TRANSPORT_H
