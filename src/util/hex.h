// Bytes as lower-case hexadecimal text, two digits a byte, the high half first:
// the form of digests and of the device key's name. Below every other folder of
// src/ but the platform layer; it includes the standard library alone.
#ifndef VCCBS_UTIL_HEX_H
#define VCCBS_UTIL_HEX_H

#include <cstddef>

namespace vccbs {

// Writes 2 * n characters of type Char at out and returns the end of them.
template <class Char>
Char* writeHex(const unsigned char* bytes, std::size_t n, Char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        *out++ = static_cast<Char>(kDigits[bytes[i] >> 4]);
        *out++ = static_cast<Char>(kDigits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace vccbs

#endif
