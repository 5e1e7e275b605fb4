// The hash of the core's string maps: the value cache, the table index and the
// key list. The keys are short (a few dozen bytes, mostly), so the hash reads
// them in at most two 8-byte loads per 16 bytes, the last ones overlapping, and
// mixes with 64 x 64 -> 128-bit multiplications whose two halves are folded
// together; the low bits, which place a key in an open-addressing array, depend
// on every byte. At these lengths it takes about half the instructions of the
// standard library's string hash, and it is inline, where that one is a call.
//
// The hash is never stored nor exchanged: it may change with any build. It is
// not keyed, so it makes no promise against inputs chosen to collide; neither did
// the standard library's.
#ifndef VCCBS_CORE_STRING_HASH_H
#define VCCBS_CORE_STRING_HASH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vccbs {

namespace string_hash_detail {

inline std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The 128-bit product's high and low halves, exclusive-ored.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

}  // namespace string_hash_detail

inline std::size_t hashString(std::string_view s) {
    using namespace string_hash_detail;
    static_assert(sizeof(std::size_t) == 8, "a 64-bit build");
    // Odd constants with evenly mixed bits (the golden ratio's and splitmix64's).
    constexpr std::uint64_t k0 = 0x9e3779b97f4a7c15u;
    constexpr std::uint64_t k1 = 0xbf58476d1ce4e5b9u;
    constexpr std::uint64_t k2 = 0x94d049bb133111ebu;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = k0;
    for (; n > 16; p += 16, n -= 16) h = fold(load64(p) ^ k1, load64(p + 8) ^ h);
    // The last 1 to 16 bytes (none for the empty key), in two loads that may overlap.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
    } else if (n > 0) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
        };
        a = byte(0) << 16 | byte(n >> 1) << 8 | byte(n - 1);
    }
    // The overlapping loads tell keys apart only together with the length.
    return fold(fold(a ^ k1, b ^ h) ^ k2, k0 ^ s.size());
}

}  // namespace vccbs

#endif
