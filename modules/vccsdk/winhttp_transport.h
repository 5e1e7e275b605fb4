// HttpTransport over WinHTTP (Windows), HTTP/1.1.
//
// One session for the transport: WinHTTP keeps the connections of a session
// alive and reuses them. TLS: the members' certificates are checked against the
// Windows certificate store; the PEM settings CACERT, CERT and KEY are not
// supported here (makeHttpTransport refuses them with a reason).
//
// post() is synchronous. stream() runs in WinHTTP's asynchronous mode, in a
// second session of its own (WINHTTP_FLAG_ASYNC): the calling thread issues
// each query and read and waits for its completion, so that stop() or the
// deadline can end the wait at any time; the sink is called on the calling
// thread only. A stream's request is HTTP/1.0 without keep-alive: its answer
// then comes without chunked framing and ends with the connection. Wine's
// WinHTTP (8.0) completes a read that ends a chunk only when the next chunk's
// size line has arrived, so a chunked watch answer would hand over every event
// one event late; unframed, a read returns what the connection has.
//
// Ending a stream closes its request handle; the state its callbacks use lives
// until WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, so a completion that comes after
// stream() returned touches nothing freed. Windows' WinHTTP cancels the pending
// read at the close. Wine's does not: the read waits until data comes or the
// receive bound (kStreamIdleMs) runs out, after which the handle closes. A
// stream with no data for kStreamIdleMs therefore ends as timed out, and its
// caller opens it again. The destructor waits (briefly) for the closings still
// due; when some remain, it keeps this module loaded for the rest of the
// process, so that their callbacks still find their code.
#ifndef VCCSDK_WINHTTP_TRANSPORT_H
#define VCCSDK_WINHTTP_TRANSPORT_H

#include <memory>
#include <mutex>
#include <string>

#include "http_transport.h"

namespace vccsdk {

class WinHttpTransport : public HttpTransport {
public:
    // The longest a stream waits for data before it ends as timed out.
    static constexpr long kStreamIdleMs = 60000;
    // How long the destructor waits for stream handles still closing.
    static constexpr long kCloseWaitMs = 20;

    explicit WinHttpTransport(long connectTimeoutMs);
    ~WinHttpTransport() override;
    WinHttpTransport(const WinHttpTransport&) = delete;
    WinHttpTransport& operator=(const WinHttpTransport&) = delete;

    bool ok() const { return m_session != nullptr; }
    HttpAnswer post(const std::string& url, const std::string& body, const std::string& authorization,
                    long timeoutMs) override;
    HttpAnswer stream(const std::string& url, const std::string& body, const std::string& authorization,
                      StreamSink& sink, StreamStop& stop, long timeoutMs) override;

    // Stream handles whose closing has not come yet (tests).
    int closingStreams() const;

    struct Closings;  // the count of stream handles not yet closed

private:
    void* asyncSession();  // HINTERNET, opened on the first stream

    void* m_session = nullptr;  // HINTERNET
    long m_connectTimeoutMs;
    std::mutex m_asyncMutex;
    void* m_asyncSession = nullptr;  // HINTERNET, guarded by m_asyncMutex
    std::shared_ptr<Closings> m_closings;
};

}  // namespace vccsdk

#endif  // VCCSDK_WINHTTP_TRANSPORT_H
