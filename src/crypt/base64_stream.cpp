#include "crypt/base64_stream.h"

#include <mutex>
#include <vector>

#include <cryptopp/argnames.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

namespace vccbs {

// A pair of filters and the strings their sinks append to. Crypto++ filters start
// a fresh message after the end of the last one, so one object serves any number
// of operations.
struct Base64Codec::Filters {
    std::string text;
    std::string bytes;
    std::string work;
    CryptoPP::Base64Encoder encoder{new CryptoPP::StringSink(text), false};
    CryptoPP::Base64Decoder decoder{new CryptoPP::StringSink(bytes)};
    Filters() {
        encoder.IsolatedInitialize(CryptoPP::MakeParameters(CryptoPP::Name::Pad(), false)(
            CryptoPP::Name::InsertLineBreaks(), false));
    }
};

namespace {

// Idle filters; never destroyed, so work that runs while the process ends still
// finds them. The pool holds as many as were ever in use at once.
struct Pool {
    std::mutex mutex;
    std::vector<Base64Codec::Filters*> idle;
};

Pool& pool() {
    static Pool* p = new Pool();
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
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    try {
        p.idle.push_back(m_filters);
    } catch (const std::bad_alloc&) {
        delete m_filters;
    }
}

const std::string& Base64Codec::encode(const unsigned char* data, std::size_t length) {
    m_filters->text.clear();
    // One call with the message end: the filter chain is walked once.
    m_filters->encoder.Put2(data, length, -1, true);
    return m_filters->text;
}

unsigned char* Base64Codec::scratch(std::size_t size) {
    if (m_filters->work.size() < size) m_filters->work.resize(size);
    return reinterpret_cast<unsigned char*>(&m_filters->work[0]);
}

const std::string& Base64Codec::decode(const char* text, std::size_t length) {
    m_filters->bytes.clear();
    m_filters->decoder.Put2(reinterpret_cast<const CryptoPP::byte*>(text), length, -1, true);
    return m_filters->bytes;
}

}  // namespace vccbs
