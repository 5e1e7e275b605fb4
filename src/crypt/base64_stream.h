// Unpadded Base64 without line breaks, the text form of the store's ciphertexts,
// in two implementations that give the same bytes on every input:
//   - base64UnpaddedEncode / base64SkippingDecode: the loops and tables of the
//     padded codec (base64.h) with this form's rules, no state; the XOR
//     transform's road;
//   - Base64Codec: Crypto++'s BaseN_Encoder and Base64Decoder, which the
//     device-bound crypt keeps beside its Crypto++ RSA. Filters are costly to
//     make and cheap to reuse, so they live in a process-wide pool and are lent
//     out for one operation at a time. (A pool rather than thread-local filters:
//     under MinGW, thread-local objects are destroyed at thread exit after their
//     storage has gone.)
// The fuzz target fuzz_base64_differential checks the first against Crypto++.
#ifndef VCCBS_CRYPT_BASE64_STREAM_H
#define VCCBS_CRYPT_BASE64_STREAM_H

#include <cstddef>
#include <string>

#include "crypt/base64.h"

namespace vccbs {

// The number of characters base64UnpaddedEncode writes for n bytes: 4n/3 rounded up.
inline std::size_t base64UnpaddedLength(std::size_t n) { return n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0); }
// Writes the Base64 text of n bytes (standard alphabet, no '=', no line breaks,
// no NUL) to out, which has room for base64UnpaddedLength(n) characters; the
// last group of one byte gives two characters, of two bytes three. Returns the
// number of characters written. What Crypto++'s Base64Encoder gives with Pad
// false and InsertLineBreaks false.
std::size_t base64UnpaddedEncode(const unsigned char* in, std::size_t n, char* out);

// The most bytes n characters give: 6n/8 rounded down.
inline std::size_t base64SkippingDecodedBound(std::size_t n) { return n / 4 * 3 + (n % 4) * 3 / 4; }
// Room base64SkippingDecode needs for n characters: the padded decoder's room,
// ((n + 3) / 4) * 3, at least base64SkippingDecodedBound(n); the characters kept
// are decoded there.
inline std::size_t base64SkippingDecodeRoom(std::size_t n) { return base64DecodedLength(n); }
// Decodes n characters into out (room for base64SkippingDecodeRoom(n) bytes)
// and returns the number of bytes written. Characters outside the alphabet ('='
// and line breaks included) are skipped wherever they stand; the bits of the
// characters kept give whole bytes, and the one to six bits left at the end are
// dropped. What Crypto++'s Base64Decoder gives. Text with characters outside
// the alphabet costs one allocation for the characters kept.
std::size_t base64SkippingDecode(const char* in, std::size_t n, unsigned char* out);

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
