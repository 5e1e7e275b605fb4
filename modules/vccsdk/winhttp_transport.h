// HttpTransport over WinHTTP (Windows), HTTP/1.1.
//
// One session for the transport: WinHTTP keeps the connections of a session
// alive and reuses them. TLS: the members' certificates are checked against the
// Windows certificate store; the PEM settings CACERT, CERT and KEY are not
// supported here (makeHttpTransport refuses them with a reason).
#ifndef VCCSDK_WINHTTP_TRANSPORT_H
#define VCCSDK_WINHTTP_TRANSPORT_H

#include <string>

#include "http_transport.h"

namespace vccsdk {

class WinHttpTransport : public HttpTransport {
public:
    explicit WinHttpTransport(long connectTimeoutMs);
    ~WinHttpTransport() override;
    WinHttpTransport(const WinHttpTransport&) = delete;
    WinHttpTransport& operator=(const WinHttpTransport&) = delete;

    bool ok() const { return m_session != nullptr; }
    HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                    long timeoutMs) override;

private:
    void* m_session = nullptr;  // HINTERNET
    long m_connectTimeoutMs;
};

}  // namespace vccsdk

#endif  // VCCSDK_WINHTTP_TRANSPORT_H
