// Differential: arbitrary bytes as an HTTP answer, fed to the module's response
// parser whole and in pieces whose sizes the first bytes choose (what a socket
// may deliver). Both runs agree on the state and status, a complete answer
// on its body and the byte where it ended; the body never exceeds the bound; a parser never takes more than it was
// given, nor takes anything once it stopped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http_wire.h"

namespace {

using vccsdk::ResponseParser;

struct Run {
    ResponseParser::State state;
    int status;
    bool keepAlive;
    std::string body;
    std::size_t consumed;
};

Run feed(const std::uint8_t* data, std::size_t size, std::uint64_t maxBody, const std::uint8_t* steps,
         std::size_t stepCount, bool close) {
    ResponseParser parser(maxBody, 4096);
    std::string body;
    const auto take = [&body](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
    };
    std::size_t at = 0, i = 0;
    while (at < size) {
        std::size_t n = size - at;
        if (stepCount) n = std::min<std::size_t>(n, 1 + steps[i++ % stepCount] % 64);
        const std::size_t used = parser.feed(reinterpret_cast<const char*>(data) + at, n, take);
        if (used > n) std::abort();
        at += used;
        if (used < n) {
            // Stopped: it takes nothing more.
            if (parser.state() == ResponseParser::State::kHead || parser.state() == ResponseParser::State::kBody)
                std::abort();
            if (parser.feed(reinterpret_cast<const char*>(data) + at, size - at, take) != 0) std::abort();
            break;
        }
    }
    if (close) parser.endOfInput();
    if (maxBody != 0 && body.size() > maxBody) std::abort();
    if (parser.state() == ResponseParser::State::kDone && parser.status() < 200) std::abort();
    return Run{parser.state(), parser.status(), parser.keepAlive(), body, at};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t control = data[0];
    const std::size_t stepCount = data[1] % 8;
    if (size < 2 + stepCount) return 0;
    const std::uint8_t* steps = data + 2;
    const std::uint8_t* answer = data + 2 + stepCount;
    const std::size_t length = size - 2 - stepCount;
    const std::uint64_t maxBody = (control & 1) ? 0 : static_cast<std::uint64_t>(control >> 1) * 4;
    const bool close = control & 0x80;
    const Run whole = feed(answer, length, maxBody, steps, 0, close);
    const Run pieces = feed(answer, length, maxBody, steps, stepCount, close);
    if (whole.state != pieces.state || whole.status != pieces.status || whole.keepAlive != pieces.keepAlive)
        std::abort();
    // An error may be found at another byte of its line; a complete answer ends at one byte, with one body.
    if (whole.state == ResponseParser::State::kDone && (whole.body != pieces.body || whole.consumed != pieces.consumed))
        std::abort();
    return 0;
}
