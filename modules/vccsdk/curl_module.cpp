// vccsdk_curl: the etcd transport over libcurl, a module of its own beside
// vccsdk.so. libcurl brings some forty libraries (TLS, Kerberos, LDAP, IDN ...);
// loading them costs a process several milliseconds, so only a handler that
// talks to a cluster loads this module (curl_loader.cpp), and a process on the
// embedded store never maps them.
#include "curl_transport.h"

// Made with new; the caller owns it and deletes it through the virtual
// destructor, which lives here with the rest of the class.
extern "C" __attribute__((visibility("default"))) vccsdk::HttpTransport* vccsdkCurlTransport(
    const vccsdk::TransportOptions* options) {
    return new vccsdk::CurlTransport(*options);
}
