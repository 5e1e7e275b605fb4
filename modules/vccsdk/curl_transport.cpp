#include "curl_transport.h"

#include <curl/curl.h>

#include <algorithm>

namespace vccsdk {
namespace {

// curl_global_init is not thread-safe before libcurl 7.84 and must run once.
std::once_flag g_curlInit;

// libcurl may deliver a body in several pieces, hence the append. Returning any count other than
// the one received would make it abort the transfer.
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
            // Other send and receive errors count as an outage, so that the client tries the next
            // endpoint.
            return d.find("alert") != std::string::npos || d.find("certificate") != std::string::npos;
        }
        default:
            return false;
    }
}

struct StreamState {
    CURL* handle;
    StreamSink* sink;
    std::string errorBody;  // the body of an answer other than 200, kept short
    bool sinkEnded = false;
};

std::size_t streamBody(char* data, std::size_t size, std::size_t count, void* user) {
    StreamState& st = *static_cast<StreamState*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(st.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        if (st.errorBody.size() < 4096) st.errorBody.append(data, std::min<std::size_t>(n, 4096));
        return n;
    }
    if (!st.sink->take(data, n)) {
        st.sinkEnded = true;
        return 0;  // ends the transfer
    }
    return n;
}

// The headers of every call: JSON, no "Expect: 100-continue" round trip for
// larger bodies, and the authorization when there is one (curl copies each text).
curl_slist* jsonHeaders(const std::string& authorization) {
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    if (!authorization.empty()) headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
    return headers;
}

}  // namespace

CurlTransport::CurlTransport(TransportOptions options) : m_options(std::move(options)) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransport::~CurlTransport() {
    // Reaches only the handles in the pool, so no post may still be running when the transport is
    // destroyed.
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
    return newHandle();
}

void* CurlTransport::newHandle() {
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
    // The PEM files' bytes as the settings read them, never the files by name.
    // The options lives as long as the transport and so outlives every handle:
    // libcurl keeps a pointer to them (no copy of the key in its own memory).
    // A libcurl whose TLS library cannot take them answers so; the handle is
    // then not used (see tlsError).
    const struct {
        const std::string& file;
        const std::string& bytes;
        CURLoption option;
        const char* what;
    } pems[] = {{m_options.caCert, m_options.caCertPem, CURLOPT_CAINFO_BLOB, "CA certificate"},
                {m_options.cert, m_options.certPem, CURLOPT_SSLCERT_BLOB, "client certificate"},
                {m_options.key, m_options.keyPem, CURLOPT_SSLKEY_BLOB, "client key"}};
    for (const auto& pem : pems) {
        if (pem.file.empty()) continue;
        curl_blob blob{const_cast<char*>(pem.bytes.data()), pem.bytes.size(), CURL_BLOB_NOCOPY};
        const CURLcode rc =
            pem.bytes.empty() ? CURLE_BAD_FUNCTION_ARGUMENT : curl_easy_setopt(h, pem.option, &blob);
        if (rc != CURLE_OK) {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            m_tlsError = std::string("libcurl cannot take the ") + pem.what + " from memory (" +
                         (pem.bytes.empty() ? "no bytes were read" : curl_easy_strerror(rc)) +
                         "): a libcurl built with OpenSSL 7.77 or later is needed";
            curl_easy_cleanup(h);
            return nullptr;
        }
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    return h;
}

void CurlTransport::noHandle(HttpAnswer& answer) {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    // A TLS setting this libcurl cannot take is a setting to fix: refused.
    answer.kind = m_tlsError.empty() ? HttpAnswer::kUnreachable : HttpAnswer::kRefused;
    answer.error = m_tlsError.empty() ? "libcurl could not make a handle" : m_tlsError;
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
        noHandle(answer);
        return answer;
    }
    curl_slist* headers = jsonHeaders(authorization);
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

HttpAnswer CurlTransport::stream(const std::string& url, const std::string& body,
                                 const std::string& authorization, StreamSink& sink, StreamStop& stop,
                                 long timeoutMs) {
    HttpAnswer answer;
    // Not from the pool: the handle lives in a multi handle for this stream
    // only and is cleaned up with it, so a stream never takes (and closes) one
    // of the kept-alive connections the calls reuse.
    CURL* h = static_cast<CURL*>(newHandle());
    CURLM* multi = curl_multi_init();
    if (!h || !multi) {
        if (h) curl_easy_cleanup(h);
        if (multi) curl_multi_cleanup(multi);
        noHandle(answer);
        return answer;
    }
    curl_slist* headers = jsonHeaders(authorization);
    char detail[CURL_ERROR_SIZE] = {0};
    StreamState state{h, &sink, std::string(), false};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, streamBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_multi_add_handle(multi, h);
    stop.setWake([multi] { curl_multi_wakeup(multi); });
    CURLcode rc = CURLE_OK;
    bool done = false;
    while (!done && !stop.stopped()) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                rc = m->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    stop.setWake(std::function<void()>());
    const bool ended = stop.stopped() || state.sinkEnded;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (ended || (rc == CURLE_OK && status != 0)) {
        answer.kind = HttpAnswer::kAnswered;
        answer.status = status;
        if (status != 200) answer.body = state.errorBody;
    } else {
        answer.kind = tlsFailure(rc, detail) ? HttpAnswer::kRefused : HttpAnswer::kUnreachable;
        answer.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
        answer.error = detail[0] ? detail : curl_easy_strerror(rc);
        if (rc == CURLE_OK) answer.error = "the stream ended without an answer";
    }
    curl_multi_remove_handle(multi, h);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    // The handle's connection may be half-way through a stream: not reused.
    curl_easy_cleanup(h);
    return answer;
}

}  // namespace vccsdk
