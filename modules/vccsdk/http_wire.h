// The HTTP/1.1 of the module's own client (socket_transport.h), apart from its
// sockets: the URL of an endpoint, the request it sends, and a parser of the
// answers, which come from the network and are read as untrusted input.
//
// It speaks what etcd's JSON gateway needs and no more: a POST with a JSON body
// and Content-Length; answers with a Content-Length, a chunked body, or a body
// that ends when the server closes; interim 1xx answers are skipped. Any other
// transfer coding, an answer that is malformed anywhere, a head or chunk line
// longer than its bound, a chunk size that overflows or a body beyond the
// caller's bound stops the parser with an error (the connection is then not
// used again). Header names are compared without regard to case.
#ifndef VCCSDK_HTTP_WIRE_H
#define VCCSDK_HTTP_WIRE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vccsdk {

// An endpoint URL's parts. Only "http://host:port" with an optional path: a
// host name, an IPv4 literal or a bracketed IPv6 literal ("[::1]"), a port of
// 1 to 65535 (80 when absent).
struct HttpUrl {
    std::string host;      // without the brackets of an IPv6 literal
    std::string port;      // decimal
    std::string hostPort;  // as the Host header gives it ("[::1]:2379")
    std::string path;      // "/" when absent
};
// False, with the reason in error, for anything else (https:// included).
bool parseHttpUrl(const std::string& url, HttpUrl& out, std::string& error);

// The bytes of a POST of a JSON body; authorization, when not empty, goes in the
// Authorization header. False when a part would break the request's lines (a
// CR, LF or NUL in the path or the authorization, say).
bool buildPost(const HttpUrl& url, const std::string& body, const std::string& authorization, std::string& out);

class ResponseParser {
public:
    enum class State {
        kHead,     // the status line and headers are coming
        kBody,     // the head is through: status() and the headers' meaning are set
        kDone,     // the answer is complete; bytes after it were not consumed
        kStopped,  // the body's receiver answered false
        kError,    // malformed or beyond a bound: error() says which
    };
    // Takes one piece of the body as it arrives; false stops the parser.
    using BodyFn = std::function<bool(const char* data, std::size_t size)>;

    // maxBody: the most body bytes accepted (0: no bound, for a stream).
    explicit ResponseParser(std::uint64_t maxBody, std::size_t maxHead = 64 * 1024);

    // Consumes bytes of the answer and hands the body's bytes to body; returns
    // how many were consumed (fewer than size only once kDone, kStopped or kError).
    std::size_t feed(const char* data, std::size_t size, const BodyFn& body);
    // The server closed the connection: completes a body that runs to the close,
    // any other unfinished answer becomes an error.
    void endOfInput();

    State state() const { return m_state; }
    // Whether any byte of an answer has arrived (a reused connection that the
    // server closed before answering can be retried on a new one).
    bool started() const { return m_started; }
    int status() const { return m_status; }
    // Whether the connection may carry the next request once kDone.
    bool keepAlive() const { return m_keepAlive; }
    const std::string& error() const { return m_error; }

private:
    enum class Body { kNone, kLength, kChunked, kToClose };
    enum class Chunk { kSize, kData, kDataEnd, kTrailer };

    bool fail(const std::string& why);
    // Takes one complete line of the head (without its line end).
    bool headLine(const std::string& line);
    bool headerField(const std::string& name, const std::string& value);
    bool headEnd();
    bool chunkSizeLine(const std::string& line);
    bool trailerLine(const std::string& line);
    // Collects a line into m_line; true when one is complete. bound: its limit.
    bool takeLine(const char*& p, const char* end, std::size_t bound, bool& complete);
    // What the head (or trailer) may still take.
    std::size_t headRoom() const { return m_headBytes >= m_maxHead ? 0 : m_maxHead - m_headBytes; }
    bool deliver(const char* data, std::size_t n, const BodyFn& body);

    std::uint64_t m_maxBody;
    std::size_t m_maxHead;
    State m_state = State::kHead;
    std::string m_error;
    std::string m_line;         // a line under way
    std::size_t m_headBytes = 0;  // of the current head's (or trailer's) complete lines
    bool m_started = false;
    int m_status = 0;
    bool m_http10 = false;
    bool m_keepAlive = true;
    bool m_sawConnectionKeepAlive = false;
    bool m_hasLength = false;
    bool m_chunked = false;
    std::uint64_t m_length = 0;
    Body m_body = Body::kNone;
    Chunk m_chunk = Chunk::kSize;
    std::uint64_t m_left = 0;       // of the body (kLength) or of the chunk (kData)
    std::uint64_t m_delivered = 0;  // body bytes handed over, for maxBody
    std::size_t m_chunkEnd = 0;     // bytes of the CRLF after a chunk's data seen
};

}  // namespace vccsdk

#endif  // VCCSDK_HTTP_WIRE_H
