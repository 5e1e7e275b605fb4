// Unpadded Base64 without line breaks, through Crypto++'s BaseN_Encoder and
// Base64Decoder. Filters are costly to make and cheap to reuse, so they live in a
// process-wide pool and are lent out for one operation at a time. (A pool rather
// than thread-local filters: under MinGW, thread-local objects are destroyed at
// thread exit after their storage has gone.)
#ifndef VCCBS_CRYPT_BASE64_STREAM_H
#define VCCBS_CRYPT_BASE64_STREAM_H

#include <cstddef>
#include <string>

namespace vccbs {

class Base64Codec {
public:
    Base64Codec();
    ~Base64Codec();
    Base64Codec(const Base64Codec&) = delete;
    Base64Codec& operator=(const Base64Codec&) = delete;

    // The Base64 text of the bytes (standard alphabet, no '=', no line breaks).
    // The reference is valid until the next call on this object.
    const std::string& encode(const unsigned char* data, std::size_t length);

    // The bytes of Base64 text; characters outside the alphabet ('=' included)
    // are skipped. The reference is valid until the next call on this object.
    const std::string& decode(const char* text, std::size_t length);

    // A work buffer of at least size bytes that lives with the filters.
    unsigned char* scratch(std::size_t size);

    // For tests: the filters' output of every later operation in the process
    // throws std::bad_alloc once this many more bytes have arrived (0: never).
    static void failOutputAfterForTesting(std::size_t bytes);

    struct Filters;

private:
    Filters& filters();
    template <class Run>
    void guarded(Run&& run);

    // Null after an operation stopped part-way: a filter stopped in the middle of
    // a message keeps that message's state, so it is dropped, never pooled, and
    // the next operation on this object takes fresh filters.
    Filters* m_filters;
};

}  // namespace vccbs

#endif
