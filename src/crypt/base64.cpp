/*
 * Converts between bytes and Base64 text by packing each group, three bytes or four characters,
 * into a 24-bit integer and cutting it up again. Both directions run a loop over whole groups and
 * then treat the short last group apart. The decode table is derived from the alphabet at compile
 * time, so the two cannot disagree.
 */
#include "crypt/base64.h"

#include <array>
#include <cstdint>

namespace vccbs {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character -> 6-bit value; characters outside the alphabet map to 0.
constexpr std::array<unsigned char, 256> makeDecodeTable() {
    std::array<unsigned char, 256> table{};
    // Stops at 64 to keep the literal's closing NUL out of the table.
    for (unsigned i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

constexpr std::array<unsigned char, 256> kDecode = makeDecodeTable();

// The cast keeps a negative char from indexing before the table.
inline std::uint32_t sextet(const char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

std::size_t base64EncodedLength(std::size_t n) { return (n + 2) / 3 * 4; }

// Six characters reserve 6 bytes, though they decode to 4.
std::size_t base64DecodedLength(std::size_t n) { return ((n + 3) / 4) * 3; }

std::size_t base64Encode(const unsigned char* in, std::size_t length, char* out) {
    if (!in || !out || length == 0) return 0;
    char* o = out;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        // v stays below 2^24, so this shift needs no mask. The bytes of "Man" give 0x4d616e, hence
        // 19, 22, 5, 46: "TWFu".
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    const std::size_t rest = length - i;
    if (rest) {
        // Missing bytes count as zero bits: "M" alone gives 0x4d0000, hence "TQ==".
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t base64Decode(const char* in, std::size_t length, unsigned char* out) {
    if (!in || !out || length == 0) return 0;
    while (length > 0 && in[length - 1] == '=') --length;
    unsigned char* o = out;
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const std::uint32_t v =
            (sextet(in[i]) << 18) | (sextet(in[i + 1]) << 12) | (sextet(in[i + 2]) << 6) | sextet(in[i + 3]);
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
    }
    const std::size_t rest = length - i;
    // A single leftover character carries 6 bits, too few for a byte. With two, the low 4 bits are
    // discarded, so "TQ" and "TR" both give 0x4d.
    if (rest >= 2) {
        std::uint32_t v = (sextet(in[i]) << 18) | (sextet(in[i + 1]) << 12);
        if (rest == 3) v |= sextet(in[i + 2]) << 6;
        *o++ = static_cast<unsigned char>(v >> 16);
        if (rest == 3) *o++ = static_cast<unsigned char>(v >> 8);
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace vccbs
