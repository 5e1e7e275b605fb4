#include "winhttp_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>

namespace vccsdk {
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// Closes a WinHTTP handle at the end of a scope.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

HttpAnswer failure(DWORD code) {
    HttpAnswer a;
    switch (code) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            a.kind = HttpAnswer::kRefused;
            a.error = "TLS failed (WinHTTP error " + std::to_string(code) + ")";
            break;
        case ERROR_WINHTTP_TIMEOUT:
            a.error = "timed out";
            a.timedOut = true;
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            a.error = "cannot connect";
            break;
        default:
            a.error = "WinHTTP error " + std::to_string(code);
            break;
    }
    return a;
}

}  // namespace

WinHttpTransport::WinHttpTransport(long connectTimeoutMs) : m_connectTimeoutMs(connectTimeoutMs) {
    m_session = WinHttpOpen(L"vccsdk", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
}

WinHttpTransport::~WinHttpTransport() {
    if (m_session) WinHttpCloseHandle(static_cast<HINTERNET>(m_session));
}

HttpAnswer WinHttpTransport::post(const std::string& url, const std::string& body,
                                  const std::string& authorization, long timeoutMs) {
    HttpAnswer answer;
    const std::wstring wurl = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {0};
    wchar_t path[2048] = {0};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 255;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2047;
    if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts)) {
        answer.error = "not a URL";
        return answer;
    }
    const auto start = std::chrono::steady_clock::now();
    const int total = static_cast<int>(timeoutMs > 0 ? timeoutMs : 1);
    const int connect = static_cast<int>(m_connectTimeoutMs < total ? m_connectTimeoutMs : total);
    Handle connection{WinHttpConnect(static_cast<HINTERNET>(m_session), host, parts.nPort, 0)};
    if (!connection.h) return failure(GetLastError());
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request{WinHttpOpenRequest(connection.h, L"POST", path, nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags)};
    if (!request.h) return failure(GetLastError());
    WinHttpSetTimeouts(request.h, connect, connect, total, total);
    std::wstring headers = L"Content-Type: application/json\r\n";
    if (!authorization.empty()) headers += L"Authorization: " + widen(authorization) + L"\r\n";
    if (!WinHttpSendRequest(request.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                            const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                            static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
        return failure(GetLastError());
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return failure(GetLastError());
    // Bounded by the answer's end and by the deadline.
    for (int chunk = 0; chunk < 1000000; ++chunk) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.h, &available)) return failure(GetLastError());
        if (available == 0) break;
        const std::size_t old = answer.body.size();
        answer.body.resize(old + available);
        DWORD got = 0;
        if (!WinHttpReadData(request.h, &answer.body[old], available, &got)) return failure(GetLastError());
        answer.body.resize(old + got);
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(total))
            return failure(ERROR_WINHTTP_TIMEOUT);
    }
    answer.kind = HttpAnswer::kAnswered;
    answer.status = static_cast<long>(status);
    return answer;
}

std::unique_ptr<HttpTransport> makeHttpTransport(const TransportOptions& o, std::string& error) {
    if (!o.caCert.empty() || !o.cert.empty() || !o.key.empty()) {
        error =
            "CACERT, CERT and KEY are not supported on Windows: the members' certificates are checked "
            "against the Windows certificate store";
        return nullptr;
    }
    std::unique_ptr<WinHttpTransport> t(new WinHttpTransport(o.connectTimeoutMs));
    if (!t->ok()) {
        error = "WinHTTP could not open a session";
        return nullptr;
    }
    return std::unique_ptr<HttpTransport>(t.release());
}

}  // namespace vccsdk
