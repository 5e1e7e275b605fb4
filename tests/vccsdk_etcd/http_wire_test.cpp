// The module's HTTP/1.1 parser on a table of answers, well-formed and not, each
// fed whole, byte by byte and in two halves (what a socket may deliver), and the
// endpoint URLs and requests it builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_wire.h"

namespace {

using vccsdk::ResponseParser;
using State = ResponseParser::State;

struct Case {
    const char* name;
    std::string input;
    State state;          // after the input (and the close, when closed)
    int status;           // when the head was through
    std::string body;     // when kDone
    bool keepAlive;       // when kDone
    bool closed = false;  // the server closes after the input
    std::uint64_t maxBody = 1 << 20;
    std::size_t rest = 0;  // bytes after the answer left unconsumed
};

const std::string kOkHead = "HTTP/1.1 200 OK\r\n";

std::vector<Case> cases() {
    return {
        {"length", kOkHead + "Content-Length: 5\r\n\r\nhello", State::kDone, 200, "hello", true},
        {"length zero", kOkHead + "Content-Length: 0\r\n\r\n", State::kDone, 200, "", true},
        {"header names in any case", kOkHead + "cOnTeNt-LeNgTh: 2\r\nCONNECTION: Close\r\n\r\nok", State::kDone, 200,
         "ok", false},
        {"bare line ends", "HTTP/1.1 404 Not Found\nContent-Length: 2\n\nno", State::kDone, 404, "no", true},
        {"no reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", State::kDone, 200, "x", true},
        {"chunked", kOkHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n",
         State::kDone, 200, "hello world", true},
        {"chunked, upper hex and trailer",
         kOkHead + "Transfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n", State::kDone, 200,
         "0123456789", true},
        {"chunked wins over a length", kOkHead + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
         State::kDone, 200, "z", false},
        {"bytes after the answer stay", kOkHead + "Content-Length: 1\r\n\r\nxHTTP/1.1", State::kDone, 200, "x", true,
         false, 1 << 20, 8},
        {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\n" + kOkHead + "Content-Length: 1\r\n\r\ny",
         State::kDone, 200, "y", true},
        {"body to the close", kOkHead + "\r\nall of it", State::kDone, 200, "all of it", false, true},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nq", State::kDone, 200, "q", false},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nq",
         State::kDone, 200, "q", true},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", State::kDone, 204, "", true},
        {"same length twice", kOkHead + "Content-Length: 1\r\nContent-Length: 1\r\n\r\na", State::kDone, 200, "a",
         true},
        {"a body at its bound", kOkHead + "Content-Length: 4\r\n\r\nabcd", State::kDone, 200, "abcd", true, false, 4},

        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", State::kError, 0, "", false},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", State::kError, 0, "", false},
        {"status of two digits", "HTTP/1.1 20 OK\r\n\r\n", State::kError, 0, "", false},
        {"status out of range", "HTTP/1.1 999 What\r\n\r\n", State::kError, 0, "", false},
        {"switching protocols", "HTTP/1.1 101 Switching\r\n\r\n", State::kError, 0, "", false},
        {"folded header", kOkHead + "X-A: 1\r\n continued\r\n\r\n", State::kError, 0, "", false},
        {"header without a name", kOkHead + ": v\r\n\r\n", State::kError, 0, "", false},
        {"space before the colon", kOkHead + "Content-Length : 1\r\n\r\nx", State::kError, 0, "", false},
        {"control character in a value", kOkHead + std::string("X-A: a\x01z\r\n\r\n"), State::kError, 0, "", false},
        {"length not a number", kOkHead + "Content-Length: 12a\r\n\r\n", State::kError, 0, "", false},
        {"negative length", kOkHead + "Content-Length: -1\r\n\r\n", State::kError, 0, "", false},
        {"length of 20 digits", kOkHead + "Content-Length: 99999999999999999999\r\n\r\n", State::kError, 0, "", false},
        {"two lengths that differ", kOkHead + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", State::kError, 0,
         "", false},
        {"length beyond the bound", kOkHead + "Content-Length: 5\r\n\r\nabcde", State::kError, 0, "", false, false, 4},
        {"gzip coding", kOkHead + "Transfer-Encoding: gzip, chunked\r\n\r\n", State::kError, 0, "", false},
        {"coding after chunked", kOkHead + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         State::kError, 0, "", false},
        {"chunk size not hex", kOkHead + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n", State::kError, 200, "", false},
        {"empty chunk size", kOkHead + "Transfer-Encoding: chunked\r\n\r\n\r\n", State::kError, 200, "", false},
        {"chunk size overflows",
         kOkHead + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", State::kError, 200, "", false, false, 0},
        {"chunk size beyond the bound", kOkHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
         State::kError, 200, "", false, false, 4},
        {"chunks beyond the bound together",
         kOkHead + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", State::kError, 200, "", false,
         false, 4},
        {"chunk without its line end", kOkHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY\r\n0\r\n\r\n",
         State::kError, 200, "", false},
        {"chunk size with junk", kOkHead + "Transfer-Encoding: chunked\r\n\r\n2 x\r\nab\r\n", State::kError, 200, "",
         false},
        {"chunk line too long", kOkHead + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'e') + "\r\n",
         State::kError, 200, "", false},
        {"head beyond its bound", kOkHead + "X-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n", State::kError, 0,
         "", false},
        {"closed in the head", kOkHead + "Content-Le", State::kError, 0, "", false, true},
        {"closed in a length body", kOkHead + "Content-Length: 10\r\n\r\nshort", State::kError, 200, "", false, true},
        {"closed in a chunk", kOkHead + "Transfer-Encoding: chunked\r\n\r\n9\r\nabc", State::kError, 200, "", false,
         true},
        {"closed before the last chunk", kOkHead + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n", State::kError, 200,
         "", false, true},
        {"closed at once", "", State::kError, 0, "", false, true},
    };
}

struct Outcome {
    State state;
    int status;
    std::string body;
    bool keepAlive;
    std::size_t rest;
};

// Feeds the input in pieces of at most step bytes (0: whole).
Outcome run(const Case& c, std::size_t step) {
    ResponseParser parser(c.maxBody);
    std::string body;
    const auto take = [&body](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
    };
    std::size_t at = 0, rest = 0;
    while (at < c.input.size()) {
        const std::size_t n = step == 0 ? c.input.size() - at : std::min(step, c.input.size() - at);
        const std::size_t used = parser.feed(c.input.data() + at, n, take);
        if (used < n) {
            rest = c.input.size() - at - used;
            break;
        }
        at += n;
    }
    if (c.closed) parser.endOfInput();
    return Outcome{parser.state(), parser.status(), body, parser.keepAlive(), rest};
}

TEST(HttpWire, AnswersParseAlikeInEveryCutOfTheirBytes) {
    for (const Case& c : cases()) {
        for (std::size_t step : {std::size_t(0), std::size_t(1), (c.input.size() + 1) / 2}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const Outcome o = run(c, step);
            EXPECT_EQ(o.state, c.state);
            if (c.state == State::kDone) {
                EXPECT_EQ(o.status, c.status);
                EXPECT_EQ(o.body, c.body);
                EXPECT_EQ(o.keepAlive, c.keepAlive);
                EXPECT_EQ(o.rest, c.rest);
            } else if (c.status != 0) {
                EXPECT_EQ(o.status, c.status);  // the head was through before the fault
            }
        }
    }
}

TEST(HttpWire, AReceiverThatAnswersFalseStopsTheBody) {
    ResponseParser parser(0);
    const std::string input = kOkHead + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n";
    int pieces = 0;
    parser.feed(input.data(), input.size(), [&pieces](const char*, std::size_t) { return ++pieces < 1; });
    EXPECT_EQ(parser.state(), State::kStopped);
    EXPECT_EQ(pieces, 1);
    EXPECT_FALSE(parser.keepAlive());
}

TEST(HttpWire, UrlsOfEndpoints) {
    struct Url {
        const char* url;
        bool ok;
        const char* host;
        const char* port;
        const char* hostPort;
        const char* path;
    };
    const Url urls[] = {
        {"http://127.0.0.1:2379/v3/kv/put", true, "127.0.0.1", "2379", "127.0.0.1:2379", "/v3/kv/put"},
        {"HTTP://Member-1.example:80", true, "Member-1.example", "80", "Member-1.example:80", "/"},
        {"http://[::1]:2379/v3/watch", true, "::1", "2379", "[::1]:2379", "/v3/watch"},
        {"http://[fe80::1]/x", true, "fe80::1", "80", "[fe80::1]:80", "/x"},
        {"http://host/", true, "host", "80", "host:80", "/"},
        {"https://127.0.0.1:2379", false, "", "", "", ""},
        {"http://127.0.0.1:0", false, "", "", "", ""},
        {"http://127.0.0.1:65536", false, "", "", "", ""},
        {"http://127.0.0.1:", false, "", "", "", ""},
        {"http://127.0.0.1:12x", false, "", "", "", ""},
        {"http://[::1:2379", false, "", "", "", ""},
        {"http://[::1]x:1", false, "", "", "", ""},
        {"http://[zz::1]:1", false, "", "", "", ""},
        {"http://user@host:1", false, "", "", "", ""},
        {"http://:1", false, "", "", "", ""},
        {"http://host:1/a b", false, "", "", "", ""},
        {"http://host:1/a\r\nX: y", false, "", "", "", ""},
    };
    for (const Url& u : urls) {
        SCOPED_TRACE(u.url);
        vccsdk::HttpUrl parsed;
        std::string error;
        ASSERT_EQ(vccsdk::parseHttpUrl(u.url, parsed, error), u.ok) << error;
        if (!u.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(parsed.host, u.host);
        EXPECT_EQ(parsed.port, u.port);
        EXPECT_EQ(parsed.hostPort, u.hostPort);
        EXPECT_EQ(parsed.path, u.path);
    }
}

TEST(HttpWire, ThePostCarriesItsLengthAndAuthorizationAndRefusesLineBreaks) {
    vccsdk::HttpUrl url;
    std::string error, request;
    ASSERT_TRUE(vccsdk::parseHttpUrl("http://[::1]:2379/v3/kv/range", url, error));
    ASSERT_TRUE(vccsdk::buildPost(url, "{\"k\":1}", "tok.en", request));
    EXPECT_EQ(request,
              "POST /v3/kv/range HTTP/1.1\r\nHost: [::1]:2379\r\nContent-Type: application/json\r\n"
              "Content-Length: 7\r\nAuthorization: tok.en\r\n\r\n{\"k\":1}");
    ASSERT_TRUE(vccsdk::buildPost(url, "", "", request));
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
    EXPECT_NE(request.find("Content-Length: 0\r\n"), std::string::npos);
    for (const char* bad : {"a\r\nX-Injected: 1", "a\nb", "a\rb"})
        EXPECT_FALSE(vccsdk::buildPost(url, "{}", bad, request)) << bad;
    EXPECT_FALSE(vccsdk::buildPost(url, "{}", std::string("a\0b", 3), request));
}

}  // namespace
