#include "crypt/base64_stream.h"

#include "crypt/base64.h"
#include "util/no_destructor.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/basecode.h>
#include <cryptopp/simple.h>

namespace vccbs {

namespace {

// The standard Base64 alphabet, as Base64Encoder uses it.
constexpr CryptoPP::byte kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes still to accept before the sinks fail (tests only; 0: never).
std::atomic<std::size_t> g_failOutputAfter{0};

// A sink that copies into a string sized beforehand for the whole output. The
// filters hand it a few bytes at a time, so a plain copy instead of a string
// insertion per block is most of what it saves; it still grows the string should
// more arrive than was foreseen.
class FillSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit FillSink(std::string& out) : m_out(out) {}

    // Sizes the string for up to size bytes and starts filling it from its start.
    void begin(std::size_t size) {
        if (m_out.size() < size) m_out.resize(size);
        m_used = 0;
    }
    // Cuts the string to what was written.
    void end() { m_out.resize(m_used); }

    std::size_t Put2(const CryptoPP::byte* data, std::size_t length, int, bool) override {
        if (length == 0) return 0;
        if (g_failOutputAfter.load(std::memory_order_relaxed) != 0) failWhenDue(length);
        if (m_out.size() - m_used < length) m_out.resize(m_used + length);
        std::memcpy(&m_out[m_used], data, length);
        m_used += length;
        return 0;
    }

private:
    static void failWhenDue(std::size_t length) {
        std::size_t left = g_failOutputAfter.load();
        while (left != 0) {
            const std::size_t next = left > length ? left - length : 0;
            if (g_failOutputAfter.compare_exchange_weak(left, next)) {
                if (next == 0) throw std::bad_alloc();
                return;
            }
        }
    }

    std::string& m_out;
    std::size_t m_used = 0;
};

// Whether a character is one of the 64 of the alphabet: this form's own rule
// (the padded codec reads every character as some value).
constexpr std::array<bool, 256> makeAlphabetSet() {
    std::array<bool, 256> set{};
    for (unsigned i = 0; i < 64; ++i) set[kAlphabet[i]] = true;
    return set;
}

constexpr std::array<bool, 256> kInAlphabet = makeAlphabetSet();

inline bool inAlphabet(unsigned char c) { return kInAlphabet[c]; }

}  // namespace

// Both run on the padded codec's loops and tables (base64.h): whole groups of
// three bytes give the same four characters with or without padding, and an
// unpadded text of characters of the alphabet only decodes there as Crypto++
// decodes it (a last group of two characters gives one byte, of three two, of
// one none).
std::size_t base64UnpaddedEncode(const unsigned char* in, std::size_t n, char* out) {
    const std::size_t whole = n / 3 * 3;
    std::size_t chars = whole ? base64Encode(in, whole, out) : 0;
    if (const std::size_t rest = n - whole) {
        char group[4];
        base64Encode(in + whole, rest, group);
        std::memcpy(out + chars, group, rest + 1);  // the characters before the padding
        chars += rest + 1;
    }
    return chars;
}

std::size_t base64SkippingDecode(const char* in, std::size_t n, unsigned char* out) {
    if (n == 0) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = 0;
    while (i < n && inAlphabet(s[i])) ++i;
    if (i == n) return base64Decode(in, n, out);
    // Characters outside the alphabet are dropped first, wherever they stand.
    std::string kept(in, i);
    kept.reserve(n);
    for (; i < n; ++i)
        if (inAlphabet(s[i])) kept += static_cast<char>(s[i]);
    return kept.empty() ? 0 : base64Decode(kept.data(), kept.size(), out);
}

// A pair of filters and the strings their sinks fill. Crypto++ filters start a
// fresh message after the end of the last one, so one object serves any number
// of operations. The encoder is the bare BaseN_Encoder that Base64Encoder wraps:
// without padding or line breaks the wrapper and its Grouper only pass every
// four-character block through two more filters.
struct Base64Codec::Filters {
    std::string text;
    std::string bytes;
    FillSink* textSink = new FillSink(text);
    FillSink* bytesSink = new FillSink(bytes);
    CryptoPP::BaseN_Encoder encoder{kAlphabet, 6, textSink, -1};  // owns textSink
    CryptoPP::Base64Decoder decoder{bytesSink};                   // owns bytesSink
};

namespace {

// Idle filters; never destroyed, so work that runs while the process ends still
// finds them. The pool holds as many as were ever in use at once.
struct Pool {
    std::mutex mutex;
    std::vector<Base64Codec::Filters*> idle;
};

Pool& pool() {
    static KNoDestructor<Pool> p;
    return *p;
}

}  // namespace

Base64Codec::Base64Codec() : m_filters(nullptr) {
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.idle.empty()) {
            m_filters = p.idle.back();
            p.idle.pop_back();
        }
    }
    if (!m_filters) m_filters = new Filters();
}

Base64Codec::~Base64Codec() {
    if (!m_filters) return;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    try {
        p.idle.push_back(m_filters);
    } catch (const std::bad_alloc&) {
        delete m_filters;
    }
}

Base64Codec::Filters& Base64Codec::filters() {
    if (!m_filters) m_filters = new Filters();
    return *m_filters;
}

template <class Run>
void Base64Codec::guarded(Run&& run) {
    try {
        run();
    } catch (...) {
        delete m_filters;
        m_filters = nullptr;
        throw;
    }
}

void Base64Codec::failOutputAfterForTesting(std::size_t bytes) { g_failOutputAfter = bytes; }

const std::string& Base64Codec::encode(const unsigned char* data, std::size_t length) {
    Filters& f = filters();
    // Four characters for every three bytes, the last group cut short.
    f.textSink->begin(length / 3 * 4 + 3);
    // One call with the message end: the filter chain is walked once.
    guarded([&] { f.encoder.Put2(data, length, -1, true); });
    f.textSink->end();
    return f.text;
}

const std::string& Base64Codec::decode(const char* text, std::size_t length) {
    Filters& f = filters();
    // At most three bytes for every four characters.
    f.bytesSink->begin(length / 4 * 3 + 2);
    guarded([&] { f.decoder.Put2(reinterpret_cast<const CryptoPP::byte*>(text), length, -1, true); });
    f.bytesSink->end();
    return f.bytes;
}

}  // namespace vccbs
