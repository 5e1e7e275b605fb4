// The transport for a set of endpoints (http_transport.h): the module's own
// HTTP/1.1 client for http:// alone, the TLS transport for anything else. In
// the handler's sources, beside makeHttpTransport's loader, so that the
// backend's library and its tests do not need the TLS transport's module.
#include "http_transport.h"
#include "http_wire.h"
#include "socket_transport.h"

namespace vccsdk {

std::unique_ptr<HttpTransport> makeTransportFor(const std::vector<std::string>& endpoints,
                                                const TransportOptions& options, std::string& error) {
    bool plain = !endpoints.empty() && options.caCert.empty() && options.cert.empty() && options.key.empty();
    for (const std::string& e : endpoints) {
        HttpUrl url;
        std::string why;
        if (!parseHttpUrl(e, url, why)) plain = false;
    }
    if (plain) return std::unique_ptr<HttpTransport>(new SocketTransport(options.connectTimeoutMs));
    return makeHttpTransport(options, error);
}

}  // namespace vccsdk
