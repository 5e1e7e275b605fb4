/*
 * Sends JSON POST requests through WinHTTP and turns the outcome into an HttpAnswer. post() works
 * on a synchronous session and gathers the whole answer. stream() works on an asynchronous
 * session: it starts one operation at a time through await(), which sleeps until onStatus()
 * reports the completion, a stop comes or the deadline passes, and it hands the data to a sink
 * piece by piece. A stream may return while WinHTTP still uses its request, so its buffers and
 * state live in a shared StreamCall that the request's last callback releases. Closings counts
 * those requests, and the destructor waits a bounded time for them.
 */
#include "winhttp_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace vccsdk {

// The stream handles of a transport whose HANDLE_CLOSING has not come yet; the
// callbacks hold it too, so it outlives the transport when they come late.
struct WinHttpTransport::Closings {
    // Guards open; closed is notified after each decrement.
    std::mutex mutex;
    std::condition_variable closed;
    // Raised by stream() once the callback is installed, lowered by onStatus() at HANDLE_CLOSING.
    // A stream that returned with a read pending still counts as 1 until then.
    int open = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// Converts UTF-8 in two passes: the first call measures, the second fills. The size is passed
// explicitly, so the count n has no terminator in it; the two bytes of "é" give n = 1. Empty input
// returns early because MultiByteToWideChar fails on a length of 0, and a failed conversion gives
// an empty string.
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

// Maps a WinHTTP error to an answer. Certificate and TLS errors become kRefused; the other codes
// leave kind as HttpAnswer initialises it and are told apart by error and timedOut.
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
        case WSAETIMEDOUT:  // what Wine's WinHTTP answers when its receive bound runs out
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

// A URL's parts as WinHTTP takes them.
struct Target {
    // One element longer than the lengths crack() passes to WinHTTP, which leaves room for the
    // terminator.
    wchar_t host[256] = {0};
    wchar_t path[2048] = {0};
    INTERNET_PORT port = 0;
    bool secure = false;
};

bool crack(const std::string& url, Target& t) {
    const std::wstring wurl = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = t.host;
    parts.dwHostNameLength = 255;
    parts.lpszUrlPath = t.path;
    parts.dwUrlPathLength = 2047;
    if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts)) return false;
    t.port = parts.nPort;
    t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

// Each header line ends in CRLF, as WinHTTP wants them when several are passed in one string. An
// empty authorization leaves its header out.
std::wstring jsonHeaders(const std::string& authorization) {
    std::wstring headers = L"Content-Type: application/json\r\n";
    if (!authorization.empty()) headers += L"Authorization: " + widen(authorization) + L"\r\n";
    return headers;
}

constexpr DWORD kReadSize = 64 * 1024;

// What a streamed request's callbacks share with the thread that waits in
// stream(). One operation is pending at a time; the callback records its
// completion. WinHTTP may call back on its own threads or, for data it holds
// already, inside the call on the waiting thread.
struct StreamCall {
    // Guards the fields from pending to stopRequested. The body, headers and buffer below are not
    // locked: they belong to WinHTTP while an operation is pending and to stream()'s thread
    // otherwise.
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;  // an operation waits for its completion
    DWORD completion = 0;  // WINHTTP_CALLBACK_STATUS_* of the last completion
    DWORD count = 0;       // its bytes: available or read
    DWORD error = 0;       // the error of a REQUEST_ERROR
    // Set by the stop's wake and not cleared again: every later await() on this call answers
    // kStopped.
    bool stopRequested = false;
    // Held here so that onStatus() can reach the count after the transport is gone.
    std::shared_ptr<WinHttpTransport::Closings> closings;
    // What WinHTTP reads from or writes to while an operation is pending: here,
    // not in stream()'s frame, since a completion may come after it returned.
    std::string body;
    std::wstring headers;
    char buffer[kReadSize];
};

// The callbacks' context: one reference to the call, dropped at HANDLE_CLOSING
// (the last callback of a handle).
using CallRef = std::shared_ptr<StreamCall>;

// Runs for each notification of a stream's request. A completion stores its result and clears
// pending, which wakes await(); HANDLE_CLOSING releases the call and lowers the count of open
// requests.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    CallRef* ref = reinterpret_cast<CallRef*>(context);
    if (!ref) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // Copied out first: deleting ref may destroy the call and with it the call's own pointer
        // to closings. The copy also keeps the mutex and condition alive through the notify when
        // the transport has already gone.
        const std::shared_ptr<WinHttpTransport::Closings> closings = (*ref)->closings;
        delete ref;
        {
            std::lock_guard<std::mutex> lock(closings->mutex);
            --closings->open;
        }
        closings->closed.notify_all();
        return;
    }
    StreamCall& c = **ref;
    std::lock_guard<std::mutex> lock(c.mutex);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            c.count = 0;
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            c.count = info && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
            break;
        // For a finished read the byte count is the length argument itself, while DATA_AVAILABLE
        // passes it through info.
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            c.count = length;
            break;
        // The error is kept, and completion then differs from what await() wants, so the wait ends
        // as kFailed.
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            c.error =
                info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        // Other notifications, such as HANDLE_CREATED, complete nothing. Falling through would
        // clear pending and make await() report a failure while its operation is still running.
        default:
            return;
    }
    c.completion = status;
    c.pending = false;
    c.changed.notify_all();
}

// Any address inside this module, to keep the module loaded by.
const char kModuleAnchor = 0;

// kTimedOut is await()'s own deadline. A timeout that WinHTTP detects arrives as a REQUEST_ERROR
// and so as kFailed, with the code in StreamCall::error; failure() gives both the same answer.
enum class Waited { kCompleted, kFailed, kStopped, kTimedOut };

// Starts one operation with start (a WinHTTP call answering TRUE when it is
// under way) and waits for its completion, for stop or for the deadline.
template <class Start>
Waited await(StreamCall& c, Clock::time_point deadline, DWORD want, Start start) {
    {
        // pending is set before the operation starts, since its completion may arrive before
        // start() returns; setting it afterwards would overwrite that completion and wait for one
        // that never comes.
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.stopRequested) return Waited::kStopped;
        c.pending = true;
        c.completion = 0;
    }
    // Called without the lock: WinHTTP may run onStatus() inside this call on this same thread,
    // and onStatus() locks the same mutex.
    if (!start()) {
        const DWORD code = GetLastError();
        std::lock_guard<std::mutex> lock(c.mutex);
        // An operation that did not start sends no completion, so pending is taken back here.
        c.pending = false;
        c.error = code ? code : ERROR_WINHTTP_INTERNAL_ERROR;
        return Waited::kFailed;
    }
    std::unique_lock<std::mutex> lock(c.mutex);
    const bool done = c.changed.wait_until(lock, deadline, [&] { return !c.pending || c.stopRequested; });
    // A stop wins over a completion that arrived with it. After kStopped or kTimedOut the
    // operation may still be pending, so the caller must not start another and has to close the
    // request.
    if (c.stopRequested) return Waited::kStopped;
    if (!done) return Waited::kTimedOut;
    return c.completion == want ? Waited::kCompleted : Waited::kFailed;
}

}  // namespace

WinHttpTransport::WinHttpTransport(long connectTimeoutMs)
    : m_connectTimeoutMs(connectTimeoutMs), m_closings(std::make_shared<Closings>()) {
    m_session = WinHttpOpen(L"vccsdk", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
}

// Streams have to have returned before this runs; only their late closings are waited for.
WinHttpTransport::~WinHttpTransport() {
    if (m_session) WinHttpCloseHandle(static_cast<HINTERNET>(m_session));
    bool allClosed;
    {
        std::unique_lock<std::mutex> lock(m_closings->mutex);
        // Returns at once when no closing is due, and otherwise after kCloseWaitMs at the latest.
        allClosed = m_closings->closed.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs),
                                                [this] { return m_closings->open == 0; });
    }
    if (!allClosed) {
        // A closing still due calls onStatus later (under Wine, when the read it
        // waits for ends): its code stays.
        HMODULE self = nullptr;
        // FROM_ADDRESS makes the second argument an address inside the module instead of a name,
        // and PIN keeps that module loaded until the process ends.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&kModuleAnchor), &self);
    }
    if (m_asyncSession) WinHttpCloseHandle(static_cast<HINTERNET>(m_asyncSession));
}

int WinHttpTransport::closingStreams() const {
    std::lock_guard<std::mutex> lock(m_closings->mutex);
    return m_closings->open;
}

// Opened by the first stream() and then shared. The mutex keeps two streams starting together from
// opening two sessions; a failed open leaves null, so the next call tries again.
void* WinHttpTransport::asyncSession() {
    std::lock_guard<std::mutex> lock(m_asyncMutex);
    if (!m_asyncSession)
        m_asyncSession = WinHttpOpen(L"vccsdk", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    return m_asyncSession;
}

// Blocks the calling thread through connect, send and the whole answer. Any HTTP status counts as
// kAnswered, with the status and body left to the caller.
HttpAnswer WinHttpTransport::post(const std::string& url, const std::string& body,
                                  const std::string& authorization, long timeoutMs) {
    HttpAnswer answer;
    Target target;
    if (!crack(url, target)) {
        answer.error = "not a URL";
        return answer;
    }
    const auto start = Clock::now();
    // At least 1, because WinHttpSetTimeouts takes 0 as no limit.
    const int total = static_cast<int>(timeoutMs > 0 ? timeoutMs : 1);
    // The connect limit never exceeds the whole: with timeoutMs 3000 and a connect timeout of
    // 5000, connect is 3000.
    const int connect = static_cast<int>(m_connectTimeoutMs < total ? m_connectTimeoutMs : total);
    Handle connection{WinHttpConnect(static_cast<HINTERNET>(m_session), target.host, target.port, 0)};
    if (!connection.h) return failure(GetLastError());
    Handle request{WinHttpOpenRequest(connection.h, L"POST", target.path, nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0)};
    if (!request.h) return failure(GetLastError());
    // These limits apply to each phase separately, so the loop below also checks the time since
    // start.
    WinHttpSetTimeouts(request.h, connect, connect, total, total);
    const std::wstring headers = jsonHeaders(authorization);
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
        // The body grows by what is available and is then cut to what was read: 100 bytes held, 50
        // available and 30 read leave 130.
        const std::size_t old = answer.body.size();
        answer.body.resize(old + available);
        DWORD got = 0;
        if (!WinHttpReadData(request.h, &answer.body[old], available, &got)) return failure(GetLastError());
        answer.body.resize(old + got);
        if (Clock::now() - start > std::chrono::milliseconds(total)) return failure(ERROR_WINHTTP_TIMEOUT);
    }
    answer.kind = HttpAnswer::kAnswered;
    answer.status = static_cast<long>(status);
    return answer;
}

// Sends the request and passes a 200 answer to the sink as it arrives, until the server ends it,
// the sink declines more, stop is called or a limit runs out. The sink runs on the calling thread.
HttpAnswer WinHttpTransport::stream(const std::string& url, const std::string& body,
                                    const std::string& authorization, StreamSink& sink, StreamStop& stop,
                                    long timeoutMs) {
    HttpAnswer answer;
    Target target;
    if (!crack(url, target)) {
        answer.error = "not a URL";
        return answer;
    }
    // A timeoutMs of 0 or less means no deadline for the whole stream; the idle limit set below
    // still applies.
    const Clock::time_point deadline =
        timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
    HINTERNET session = static_cast<HINTERNET>(asyncSession());
    if (!session) {
        answer.error = "WinHTTP could not open a session";
        return answer;
    }
    Handle connection{WinHttpConnect(session, target.host, target.port, 0)};
    if (!connection.h) return failure(GetLastError());
    // A raw handle, not a Handle: its closing is tied to ref and the count of open requests.
    // HTTP/1.0 has no chunked coding, so an answer without a length runs until the connection
    // ends.
    HINTERNET request =
        WinHttpOpenRequest(connection.h, L"POST", target.path, L"HTTP/1.0", WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return failure(GetLastError());
    const std::shared_ptr<StreamCall> call = std::make_shared<StreamCall>();
    call->closings = m_closings;
    call->body = body;
    call->headers = jsonHeaders(authorization);
    // A heap-allocated reference of the callbacks' own, which keeps the call alive after stream()
    // has returned.
    CallRef* ref = new CallRef(call);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
    DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive, sizeof noKeepAlive);
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(request, onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD code = GetLastError();
        // Without an installed callback no HANDLE_CLOSING will come, so ref is deleted by hand and
        // the request is not counted.
        WinHttpCloseHandle(request);
        delete ref;
        return failure(code);
    }
    {
        // From here on the request's closing drops ref.
        std::lock_guard<std::mutex> lock(m_closings->mutex);
        ++m_closings->open;
    }
    // The idle limit is the smaller of kStreamIdleMs and timeoutMs, and the connect limit is
    // capped by it. With timeoutMs 2000 below kStreamIdleMs and a connect timeout of 5000, both
    // are 2000.
    long bound = kStreamIdleMs;
    if (timeoutMs > 0 && timeoutMs < bound) bound = timeoutMs;
    const int idle = static_cast<int>(bound);
    const int connect = static_cast<int>(std::min<long>(m_connectTimeoutMs, bound));
    WinHttpSetTimeouts(request, connect, connect, idle, idle);
    // The wait for the response headers has an option of its own, set here to the same limit.
    DWORD responseBound = static_cast<DWORD>(idle);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseBound, sizeof responseBound);
    // The wake captures the call by shared pointer, so it stays valid even if it runs while
    // stream() is returning.
    stop.setWake([call] {
        std::lock_guard<std::mutex> lock(call->mutex);
        call->stopRequested = true;
        call->changed.notify_all();
    });
    // Catches a stop that came before the wake was in place. No notify is needed, as this thread
    // is the one that would wait.
    if (stop.stopped()) {
        std::lock_guard<std::mutex> lock(call->mutex);
        call->stopRequested = true;
    }

    StreamCall& c = *call;
    DWORD status = 0;
    std::string errorBody;
    bool sinkEnded = false;
    // The steps run in a fixed order, send, receive, query, read, and each starts only when the
    // one before completed. Any other outcome stays in w and decides the answer at the end.
    Waited w = await(c, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, [&] {
        return WinHttpSendRequest(request, c.headers.c_str(), static_cast<DWORD>(c.headers.size()),
                                  &c.body[0], static_cast<DWORD>(c.body.size()),
                                  static_cast<DWORD>(c.body.size()), context);
    });
    if (w == Waited::kCompleted)
        w = await(c, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE,
                  [&] { return WinHttpReceiveResponse(request, nullptr); });
    if (w == Waited::kCompleted) {
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            std::lock_guard<std::mutex> lock(c.mutex);
            c.error = GetLastError();
            w = Waited::kFailed;
        }
    }
    // An answer of known length that ends before it (its member went away)
    // fails; without one (a watch), only the connection's end ends it.
    DWORD length = 0;
    DWORD lengthSize = sizeof length;
    const bool knownLength =
        w == Waited::kCompleted &&
        WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &lengthSize, WINHTTP_NO_HEADER_INDEX);
    std::uint64_t received = 0;
    bool ended = false;  // the server ended the answer
    while (w == Waited::kCompleted && !ended && !sinkEnded) {
        w = await(c, deadline, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE,
                  [&] { return WinHttpQueryDataAvailable(request, nullptr); });
        if (w != Waited::kCompleted) break;
        // At most one buffer's worth is read per turn; with 100000 bytes available, 65536 are read
        // now and the rest is reported by the next query.
        const DWORD available = std::min(c.count, kReadSize);
        if (available == 0) {
            ended = true;
            break;
        }
        w = await(c, deadline, WINHTTP_CALLBACK_STATUS_READ_COMPLETE,
                  [&] { return WinHttpReadData(request, c.buffer, available, nullptr); });
        if (w != Waited::kCompleted) break;
        const DWORD got = std::min(c.count, available);
        received += got;
        if (got == 0) {
            ended = true;
        } else if (status == 200) {
            // No lock is held here, so a stop can be recorded while the sink works; the next
            // await() then sees it.
            sinkEnded = !sink.take(c.buffer, got);
        } else if (errorBody.size() < 4096) {
            // An error body is kept up to 4096 bytes: with 4000 held and 500 read, 96 are added.
            // Later data is read and dropped.
            errorBody.append(c.buffer, std::min<std::size_t>(got, 4096 - errorBody.size()));
        }
    }
    // Detaches the wake before the request closes, on the one path that every started stream
    // takes.
    stop.setWake(std::function<void()>());
    DWORD error;
    {
        // A callback may still write error while an operation is pending, hence the lock.
        std::lock_guard<std::mutex> lock(c.mutex);
        error = c.error;
    }
    // A pending read or query ends with the handle (Wine: at its receive bound);
    // its completion and the closing find the call through ref.
    WinHttpCloseHandle(request);
    // With a length of 1000 and 300 bytes received, the stream was cut off. A sink that ended the
    // stream early is not caught here, since ended stays false then.
    if (ended && knownLength && received < length) {
        answer.error = "the answer ended before its length";
        return answer;
    }
    // A stop counts as answered, not as a failure. If it came before the headers, status is still
    // 0 and the body empty.
    if (ended || sinkEnded || w == Waited::kStopped) {
        answer.kind = HttpAnswer::kAnswered;
        answer.status = static_cast<long>(status);
        if (status != 200) answer.body = errorBody;
        return answer;
    }
    if (w == Waited::kTimedOut) return failure(ERROR_WINHTTP_TIMEOUT);
    return failure(error);
}

// Certificate and key files are refused with a reason instead of being ignored. A null result
// comes with error filled in.
std::unique_ptr<HttpTransport> makeHttpTransport(const TransportOptions& o, std::string& error) {
    if (!o.caCert.empty() || !o.cert.empty() || !o.key.empty()) {
        error =
            "CACERT, CERT and KEY are not supported on Windows: the members' certificates are checked "
            "against the Windows certificate store";
        return nullptr;
    }
    std::unique_ptr<WinHttpTransport> t(new WinHttpTransport(o.connectTimeoutMs));
    // Only the synchronous session exists at this point; a failure to open the asynchronous one is
    // reported by the stream() that needs it.
    if (!t->ok()) {
        error = "WinHTTP could not open a session";
        return nullptr;
    }
    return std::unique_ptr<HttpTransport>(t.release());
}

}  // namespace vccsdk
