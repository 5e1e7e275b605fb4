// Base64 with '=' padding (RFC 4648, standard alphabet, no line breaks): the
// text form of the product and OEM files' entries and of the plugin path. The
// project's own code, independent of the cryptography library (whose unpadded
// form serves the store: base64_stream.h). Stateless; any thread may call.
#ifndef VCCBS_CRYPT_BASE64_H
#define VCCBS_CRYPT_BASE64_H

#include <cstddef>

namespace vccbs {

// The text length base64Encode writes for n bytes: (n + 2) / 3 * 4.
std::size_t base64EncodedLength(std::size_t n);
// The room base64Decode needs for n characters: ((n + 3) / 4) * 3. An upper
// bound: padding and a short last group give fewer bytes.
std::size_t base64DecodedLength(std::size_t n);

// Writes the Base64 text of length bytes of in to out (room for
// base64EncodedLength(length) characters, no NUL added): a last group of one
// byte ends in "==", of two bytes in "=". Returns the number of characters
// written; 0 for length 0 or a null pointer.
std::size_t base64Encode(const unsigned char* in, std::size_t length, char* out);

// Decodes length characters of in into out (room for base64DecodedLength(length)
// bytes) and returns the number of bytes written. All '=' at the end are
// dropped first; then each group of four characters gives three bytes, a last
// group of three characters two bytes, of two characters one byte. Null
// pointers, length 0 and a text of nothing but '=' give 0.
// The input is not checked: a character outside the alphabet counts as the
// value 0 and a last group of a single character gives no byte; no error is
// reported, but the result is always the same for the same text.
std::size_t base64Decode(const char* in, std::size_t length, unsigned char* out);

}  // namespace vccbs

#endif
