#include "curl_transport.h"

#include <curl/curl.h>

namespace vccsdk {
namespace {

// curl_global_init is not thread-safe before libcurl 7.84 and must run once.
std::once_flag g_curlInit;

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A TLS failure means a wrong setting (CA, certificate, key), not an outage.
bool tlsFailure(CURLcode rc, const char* detail) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
            return true;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: {
            // A server that wants a client certificate refuses it with an alert
            // that arrives on the first read after the TLS 1.3 handshake.
            const std::string d = detail ? detail : "";
            return d.find("alert") != std::string::npos || d.find("certificate") != std::string::npos;
        }
        default:
            return false;
    }
}

}  // namespace

CurlTransport::CurlTransport(TransportOptions options) : m_options(std::move(options)) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransport::~CurlTransport() {
    for (void* h : m_idle) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* CurlTransport::acquire() {
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_idle.empty()) {
            void* h = m_idle.back();
            m_idle.pop_back();
            return h;
        }
    }
    CURL* h = curl_easy_init();
    if (!h) return nullptr;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM, safe in threads
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, m_options.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caCert.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, m_options.caCert.c_str());
    if (!m_options.cert.empty()) curl_easy_setopt(h, CURLOPT_SSLCERT, m_options.cert.c_str());
    if (!m_options.key.empty()) curl_easy_setopt(h, CURLOPT_SSLKEY, m_options.key.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    return h;
}

void CurlTransport::release(void* handle) {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_idle.push_back(handle);
}

HttpAnswer CurlTransport::post(const std::string& url, const std::string& body,
                               const std::string& authorization, long timeoutMs) {
    HttpAnswer answer;
    CURL* h = static_cast<CURL*>(acquire());
    if (!h) {
        answer.error = "libcurl could not make a handle";
        return answer;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip for larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    std::string auth;
    if (!authorization.empty()) {
        auth = "Authorization: " + authorization;
        headers = curl_slist_append(headers, auth.c_str());
    }
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        answer.kind = HttpAnswer::kAnswered;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
        answer.kind = tlsFailure(rc, detail) ? HttpAnswer::kRefused : HttpAnswer::kUnreachable;
        answer.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
        answer.error = detail[0] ? detail : curl_easy_strerror(rc);
        answer.body.clear();
    }
    // The handle keeps the connection, not the per-call pointers.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_slist_free_all(headers);
    release(h);
    return answer;
}

}  // namespace vccsdk
