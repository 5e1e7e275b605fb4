#include "http_wire.h"

#include <limits>

namespace vccsdk {
namespace {

// A chunk's size line or a trailer line beyond this is not one of a sane server.
constexpr std::size_t kChunkLineBound = 4096;

// Changes ASCII letters only, so the result does not depend on the process locale as tolower's
// would.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 9110's token characters.
bool isTokenChar(char c) {
    if (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// Visible characters, space, tab and obs-text; no other control character.
bool isFieldText(const std::string& s) {
    for (char ch : s) {
        // Where char is signed, a byte from 0x80 up would be negative and fail the < 0x20 test
        // below; the cast lets such bytes through.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\t') continue;
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The comma-separated list elements of a field value, trimmed, empty ones left out.
template <typename F>
bool eachElement(const std::string& value, F f) {
    // f gets each element in lower case and stops the walk by answering false, which is then the
    // result. "Close, , TE" calls f with "close" and "te"; an empty value calls nothing and gives
    // true.
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string element = trimmed(value.substr(start, comma == std::string::npos ? comma : comma - start));
        if (!element.empty() && !f(lowered(element))) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Also refuses '@', '?' and ':', so user info, a query straight after the host, or an IPv6 address
// without brackets fails here.
bool hostAllowed(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

// Checks the characters, not the grammar: "1:2" passes. A zone suffix with '%' does not.
bool ipv6Allowed(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.')) return false;
    return true;
}

}  // namespace

bool parseHttpUrl(const std::string& url, HttpUrl& out, std::string& error) {
    out = HttpUrl();
    const std::string scheme = "http://";
    if (url.size() < scheme.size() || lowered(url.substr(0, scheme.size())) != scheme) {
        error = "not an http:// URL";
        return false;
    }
    std::size_t p = scheme.size();
    const std::size_t slash = url.find('/', p);
    const std::string authority = url.substr(p, slash == std::string::npos ? slash : slash - p);
    // Everything from the first slash on, query included; a URL without one asks for "/".
    out.path = slash == std::string::npos ? "/" : url.substr(slash);
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = "an IPv6 address without its closing bracket";
            return false;
        }
        out.host = authority.substr(1, close - 1);
        if (!ipv6Allowed(out.host)) {
            error = "not an IPv6 address in brackets";
            return false;
        }
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                error = "text after the IPv6 address";
                return false;
            }
            portText = rest.substr(1);
            // A colon with no digits after it must not pass for an absent port, which means 80.
            // The "-" is no digit, so the loop below rejects it.
            if (portText.empty()) portText = "-";
        }
    } else {
        // The last colon splits off the port, so "a:b:80" leaves "a:b" as host, which hostAllowed
        // refuses.
        const std::size_t colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) portText = "-";
        }
        if (!hostAllowed(out.host)) {
            error = "not a host name or IPv4 address";
            return false;
        }
    }
    long port = 80;
    if (!portText.empty()) {
        port = 0;
        for (char c : portText) {
            // Testing the value before each multiplication keeps port from overflowing on a long
            // run of digits.
            if (!isDigit(c) || port > 65535) {
                port = -1;
                break;
            }
            port = port * 10 + (c - '0');
        }
        // Leading zeros count towards the five characters: "00080" is port 80, "000080" is
        // refused.
        if (port < 1 || port > 65535 || portText.size() > 5) {
            error = "a port outside 1 to 65535";
            return false;
        }
    }
    for (char c : out.path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '#') {
            error = "a path with a space, control character or fragment";
            return false;
        }
    }
    // Written from the number, so "00080" becomes "80" here and in hostPort.
    out.port = std::to_string(port);
    // authority is not empty here: an empty one gives an empty host, refused above.
    out.hostPort = (authority[0] == '[' ? "[" + out.host + "]" : out.host) + ":" + out.port;
    return true;
}

// Returns false, leaving out untouched, when a value could break out of its line: a CR or LF in
// authorization would start a header of its own, and a space in the path would end the request
// target early. The body may hold any bytes, since Content-Length delimits it.
bool buildPost(const HttpUrl& url, const std::string& body, const std::string& authorization, std::string& out) {
    for (char c : authorization)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    for (const std::string* part : {&url.path, &url.hostPort})
        for (char c : *part)
            if (static_cast<unsigned char>(c) <= 0x20) return false;
    out.clear();
    out.reserve(160 + url.path.size() + authorization.size() + body.size());
    out += "POST ";
    out += url.path;
    out += " HTTP/1.1\r\nHost: ";
    out += url.hostPort;
    out += "\r\nContent-Type: application/json\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\n";
    if (!authorization.empty()) {
        out += "Authorization: ";
        out += authorization;
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return true;
}

ResponseParser::ResponseParser(std::uint64_t maxBody, std::size_t maxHead) : m_maxBody(maxBody), m_maxHead(maxHead) {}

// Always false, so a caller can write return fail(...). The error state ends feed()'s loop, and
// the connection is marked not reusable because the position in the stream is no longer known.
bool ResponseParser::fail(const std::string& why) {
    m_state = State::kError;
    m_error = why;
    m_keepAlive = false;
    return false;
}

// Gathers one line in m_line across calls. True with complete unset means the input ran out and
// the rest is awaited; false means the bound was passed. The caller empties m_line after a
// complete line.
bool ResponseParser::takeLine(const char*& p, const char* end, std::size_t bound, bool& complete) {
    complete = false;
    const char* nl = p;
    while (nl < end && *nl != '\n') ++nl;
    const std::size_t n = static_cast<std::size_t>(nl - p);
    // Checked before appending, so m_line never grows past bound however long the peer withholds
    // the line end. A CR counts here.
    if (m_line.size() + n > bound) return fail("a line of the answer is longer than its bound");
    m_line.append(p, n);
    if (nl == end) {
        p = end;
        return true;
    }
    p = nl + 1;
    // A bare LF ends a line as well as CR LF; the CR may have come in an earlier piece.
    if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
    complete = true;
    return true;
}

bool ResponseParser::headLine(const std::string& line) {
    // Status 0 means the status line is still awaited; headEnd() puts it back to 0 after an
    // interim answer.
    if (m_status == 0) {
        // "HTTP/1.x SSS reason"
        if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || (line[7] != '0' && line[7] != '1') ||
            line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
            (line.size() > 12 && line[12] != ' ') || !isFieldText(line))
            return fail("not an HTTP/1.x status line");
        m_http10 = line[7] == '0';
        m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        if (m_status < 100 || m_status > 599) return fail("a status outside 100 to 599");
        return true;
    }
    if (line.empty()) return headEnd();
    if (line[0] == ' ' || line[0] == '\t') return fail("a folded header line");
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return fail("a header line without a name");
    const std::string name = line.substr(0, colon);
    // A space is no token character, so "Content-Length : 5" is refused rather than read as that
    // header.
    for (char c : name)
        if (!isTokenChar(c)) return fail("a header name with a character no name may hold");
    const std::string value = trimmed(line.substr(colon + 1));
    if (!isFieldText(value)) return fail("a header value with a control character");
    return headerField(lowered(name), value);
}

bool ResponseParser::headerField(const std::string& name, const std::string& value) {
    if (name == "content-length") {
        // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
        // cannot overflow.
        if (value.empty() || value.size() > 19) return fail("a Content-Length that is no number of bytes");
        std::uint64_t n = 0;
        for (char c : value) {
            if (!isDigit(c)) return fail("a Content-Length that is no number of bytes");
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // A repeated header with the same number is accepted; two different ones would leave the
        // body's end ambiguous.
        if (m_hasLength && n != m_length) return fail("two Content-Length headers that differ");
        m_hasLength = true;
        m_length = n;
        return true;
    }
    if (name == "transfer-encoding") {
        // Chunked must be the sole coding: "gzip, chunked" fails at gzip and "chunked, gzip" at
        // the second element. m_chunked outlives the call, so a second Transfer-Encoding line is
        // caught too.
        return eachElement(value, [this](const std::string& coding) {
            if (m_chunked) return fail("a transfer coding after chunked");
            if (coding != "chunked") return fail("the transfer coding \"" + coding + "\" is not supported");
            m_chunked = true;
            return true;
        });
    }
    if (name == "connection") {
        return eachElement(value, [this](const std::string& option) {
            // Nothing here sets m_keepAlive back to true, so close wins over keep-alive in either
            // order.
            if (option == "close") m_keepAlive = false;
            if (option == "keep-alive") m_sawConnectionKeepAlive = true;
            return true;
        });
    }
    return true;
}

// Runs at the empty line after the headers and picks what ends the body: nothing to read, chunks,
// a length, or the close of the connection, in that order.
bool ResponseParser::headEnd() {
    if (m_status < 200) {
        if (m_status == 101) return fail("the server switched protocols");
        // An interim answer (100 Continue, 103): the real one follows.
        m_status = 0;
        m_headBytes = 0;
        m_hasLength = m_chunked = m_sawConnectionKeepAlive = false;
        m_keepAlive = true;
        return true;
    }
    // HTTP/1.0 closes by default, so reuse needs an explicit keep-alive; in 1.1 it is the default.
    if (m_http10 && !m_sawConnectionKeepAlive) m_keepAlive = false;
    // These statuses never carry a body, whatever length headers came with them.
    if (m_status == 204 || m_status == 304) {
        m_state = State::kDone;
        return true;
    }
    m_state = State::kBody;
    if (m_chunked) {
        m_body = Body::kChunked;
        m_chunk = Chunk::kSize;
        m_headBytes = 0;
        // Both framings given: the chunks count, and the connection is not trusted again.
        if (m_hasLength) m_keepAlive = false;
        return true;
    }
    if (m_hasLength) {
        // Refused from the header alone, before any body byte is delivered. A maxBody of 0 means
        // no bound.
        if (m_maxBody != 0 && m_length > m_maxBody) return fail("the answer is larger than its bound");
        m_body = Body::kLength;
        m_left = m_length;
        // Without this an empty body would stay unfinished until another byte arrived, as feed()
        // moves on only while it has input.
        if (m_left == 0) m_state = State::kDone;
        return true;
    }
    m_body = Body::kToClose;
    m_keepAlive = false;
    return true;
}

// Reads the hexadecimal size and ignores an extension after ';': "1a;x=y" is 1 * 16 + 10 = 26
// bytes.
bool ResponseParser::chunkSizeLine(const std::string& line) {
    std::size_t i = 0;
    std::uint64_t n = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        int d;
        if (isDigit(c))
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // A larger n has one of its top four bits set, and the shift would lose it.
        if (n > (std::numeric_limits<std::uint64_t>::max() >> 4)) return fail("a chunk size that overflows");
        n = (n << 4) | static_cast<std::uint64_t>(d);
    }
    if (i == 0) return fail("a chunk without its size");
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    if (j < line.size() && line[j] != ';') return fail("a chunk size followed by something else");
    if (!isFieldText(line)) return fail("a chunk line with a control character");
    // Subtracting avoids the wrap that adding n could cause; deliver() keeps m_delivered within
    // m_maxBody. With a bound of 100 and 90 delivered, a chunk of 10 passes and one of 11 fails.
    if (m_maxBody != 0 && n > m_maxBody - m_delivered) return fail("the answer is larger than its bound");
    if (n == 0) {
        m_chunk = Chunk::kTrailer;
        m_headBytes = 0;
        return true;
    }
    m_chunk = Chunk::kData;
    m_left = n;
    return true;
}

// Trailers are checked for form and then dropped; the empty line completes the answer.
bool ResponseParser::trailerLine(const std::string& line) {
    if (line.empty()) {
        m_state = State::kDone;
        return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return fail("a trailer line without a name");
    for (std::size_t i = 0; i < colon; ++i)
        if (!isTokenChar(line[i])) return fail("a trailer name with a character no name may hold");
    if (!isFieldText(line)) return fail("a trailer with a control character");
    return true;
}

// For a body that runs to the close, this is the only check of the bound. A piece that would pass
// it is refused whole. With an empty callback the bytes are counted and discarded.
bool ResponseParser::deliver(const char* data, std::size_t n, const BodyFn& body) {
    if (m_maxBody != 0 && n > m_maxBody - m_delivered) return fail("the answer is larger than its bound");
    m_delivered += n;
    if (n != 0 && body && !body(data, n)) {
        // Stopped by the callback, not an error: m_error stays as it was. The rest of the answer
        // may still be on its way, so the connection cannot serve another request.
        m_state = State::kStopped;
        m_keepAlive = false;
        return false;
    }
    return true;
}

// Returns how many bytes were consumed. Fewer than size means that the answer ended, failed or was
// stopped within this piece; bytes after the answer's end are left to the caller. A piece whose
// delivery the callback stopped is not counted, although it was handed over.
std::size_t ResponseParser::feed(const char* data, std::size_t size, const BodyFn& body) {
    const char* p = data;
    const char* const end = data + size;
    if (size != 0 && (m_state == State::kHead || m_state == State::kBody)) m_started = true;
    while (p < end && (m_state == State::kHead || m_state == State::kBody)) {
        if (m_state == State::kHead) {
            bool complete = false;
            if (!takeLine(p, end, headRoom(), complete)) break;
            if (!complete) break;
            const std::string line = std::move(m_line);
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is gathered.
            m_line.clear();
            m_headBytes += line.size() + 1;
            if (!headLine(line)) break;
            // The line may have ended the head or the whole answer, so the loop condition is
            // tested again before any byte is taken as body.
            continue;
        }
        const std::size_t avail = static_cast<std::size_t>(end - p);
        switch (m_body) {
            case Body::kNone:
                return static_cast<std::size_t>(p - data);
            case Body::kToClose:
                if (!deliver(p, avail, body)) return static_cast<std::size_t>(p - data);
                p = end;
                break;
            case Body::kLength: {
                // The comparison comes first because m_left has 64 bits and size_t may have fewer;
                // a value below avail fits.
                const std::size_t n = m_left < avail ? static_cast<std::size_t>(m_left) : avail;
                if (!deliver(p, n, body)) return static_cast<std::size_t>(p - data);
                p += n;
                m_left -= n;
                if (m_left == 0) m_state = State::kDone;
                break;
            }
            case Body::kChunked:
                switch (m_chunk) {
                    case Chunk::kSize:
                    case Chunk::kTrailer: {
                        const bool trailer = m_chunk == Chunk::kTrailer;
                        // Trailer lines draw on headRoom(), with m_headBytes restarted at the last
                        // chunk; each size line has its own fixed bound.
                        const std::size_t bound = trailer ? headRoom() : kChunkLineBound;
                        bool complete = false;
                        if (!takeLine(p, end, bound, complete)) return static_cast<std::size_t>(p - data);
                        if (!complete) break;
                        const std::string line = std::move(m_line);
                        m_line.clear();
                        if (trailer) m_headBytes += line.size() + 1;
                        if (!(trailer ? trailerLine(line) : chunkSizeLine(line)))
                            return static_cast<std::size_t>(p - data);
                        break;
                    }
                    case Chunk::kData: {
                        const std::size_t n = m_left < avail ? static_cast<std::size_t>(m_left) : avail;
                        if (!deliver(p, n, body)) return static_cast<std::size_t>(p - data);
                        p += n;
                        m_left -= n;
                        if (m_left == 0) {
                            m_chunk = Chunk::kDataEnd;
                            m_chunkEnd = 0;
                        }
                        break;
                    }
                    case Chunk::kDataEnd:
                        // m_chunkEnd remembers a CR already taken, so CR and LF may arrive in
                        // separate calls. A bare LF is accepted, a second CR is not.
                        if (m_chunkEnd == 0 && *p == '\r') {
                            ++p;
                            m_chunkEnd = 1;
                        } else if (*p == '\n') {
                            ++p;
                            m_chunk = Chunk::kSize;
                        } else {
                            fail("a chunk's data not followed by a line end");
                            return static_cast<std::size_t>(p - data);
                        }
                        break;
                }
                break;
        }
    }
    return static_cast<std::size_t>(p - data);
}

// To be called when the peer has closed. Only a body without length or chunks is completed by
// that; a head, counted body or chunked body still open becomes an error. A finished, stopped or
// failed answer stays as it is.
void ResponseParser::endOfInput() {
    if (m_state == State::kBody && m_body == Body::kToClose) {
        m_state = State::kDone;
        return;
    }
    if (m_state == State::kHead || m_state == State::kBody)
        fail(m_started ? "the connection closed before the answer's end" : "the connection closed without an answer");
}

}  // namespace vccsdk
