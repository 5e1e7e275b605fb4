// Reads the 16 bytes of a string value and the header of its block, the way a
// module on the other side of the library boundary sees them.
#ifndef VCCBS_TESTS_STRING_PROBE_H
#define VCCBS_TESTS_STRING_PROBE_H

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <vccbs/mutable_string.h>

namespace strings_test {

struct Probe {
    std::array<unsigned char, 16> bytes{};
    bool heap = false;
    std::uint32_t offsetWord = 0;  // heap form
    std::uint32_t length = 0;
    const unsigned char* ptr = nullptr;  // first character
    std::uint32_t refs = 0;              // block header (heap form)
    std::uint32_t capacity = 0;          // block header (heap form)
};

template <class C>
Probe probe(const qn_basic_xmutable_string_base<C>& s) {
    static_assert(sizeof s == 16, "16-byte value");
    Probe p;
    std::memcpy(p.bytes.data(), &s, 16);
    p.heap = (p.bytes[0] & 1u) != 0;
    if (!p.heap) {
        p.length = p.bytes[1];
        p.ptr = reinterpret_cast<const unsigned char*>(&s) + 2;
        return p;
    }
    std::memcpy(&p.offsetWord, p.bytes.data(), 4);
    std::memcpy(&p.length, p.bytes.data() + 4, 4);
    std::memcpy(&p.ptr, p.bytes.data() + 8, 8);
    const unsigned char* header = p.ptr - (p.offsetWord >> 1) * sizeof(C) - 8;
    std::memcpy(&p.refs, header, 4);
    std::memcpy(&p.capacity, header + 4, 4);
    return p;
}

// Reference count of the block a heap value points into (0 for a short value).
template <class C>
std::uint32_t refs(const qn_basic_xmutable_string_base<C>& s) {
    return probe(s).refs;
}

// n characters 'a', 'b', ... 'z', 'a', ... starting at first.
template <class C>
std::basic_string<C> text(std::size_t n, char first = 'a') {
    std::basic_string<C> r;
    for (std::size_t i = 0; i < n; ++i) r.push_back(static_cast<C>('a' + (first - 'a' + i) % 26));
    return r;
}

template <class C>
qn_basic_mutable_string<C> make(const std::basic_string<C>& s) {
    return qn_basic_mutable_string<C>(s.data(), static_cast<std::ptrdiff_t>(s.size()));
}

template <class C>
std::basic_string<C> contents(const qn_basic_xmutable_string_base<C>& s) {
    return std::basic_string<C>(s.data(), s.size());
}

}  // namespace strings_test

#endif
