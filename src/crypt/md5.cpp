#include "crypt/md5.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "util/hex.h"

namespace vccbs {

namespace {

inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t loadLittle(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The auxiliary functions F, H and I of RFC 1321 3.4 (F as a bit selection
// written with XOR and AND); G is written into its step below.
inline std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t i(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

#define VCCBS_MD5_STEP(fn, a, b, c, d, x, s, t) \
    a += fn(b, c, d) + (x) + (t);               \
    a = rotl(a, s) + b

// G as the sum of its two disjoint halves, (x & z) + (y & ~z): the half that
// does not wait for the previous step's result can be added early, which
// shortens the chain of dependent operations of the second round.
#define VCCBS_MD5_STEP_G(a, b, c, d, x, s, t) \
    a += (x) + (t) + (c & ~d);                \
    a += b & d;                               \
    a = rotl(a, s) + b

}  // namespace

Md5Context::Md5Context()
    : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476},
      m_bitCount{0, 0},
      m_finalized(false) {}  // the buffer and digest are written before they are read

void Md5Context::transform(const unsigned char* block) {
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k) x[k] = loadLittle(block + 4 * k);
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    VCCBS_MD5_STEP(f, a, b, c, d, x[0], 7, 0xd76aa478);
    VCCBS_MD5_STEP(f, d, a, b, c, x[1], 12, 0xe8c7b756);
    VCCBS_MD5_STEP(f, c, d, a, b, x[2], 17, 0x242070db);
    VCCBS_MD5_STEP(f, b, c, d, a, x[3], 22, 0xc1bdceee);
    VCCBS_MD5_STEP(f, a, b, c, d, x[4], 7, 0xf57c0faf);
    VCCBS_MD5_STEP(f, d, a, b, c, x[5], 12, 0x4787c62a);
    VCCBS_MD5_STEP(f, c, d, a, b, x[6], 17, 0xa8304613);
    VCCBS_MD5_STEP(f, b, c, d, a, x[7], 22, 0xfd469501);
    VCCBS_MD5_STEP(f, a, b, c, d, x[8], 7, 0x698098d8);
    VCCBS_MD5_STEP(f, d, a, b, c, x[9], 12, 0x8b44f7af);
    VCCBS_MD5_STEP(f, c, d, a, b, x[10], 17, 0xffff5bb1);
    VCCBS_MD5_STEP(f, b, c, d, a, x[11], 22, 0x895cd7be);
    VCCBS_MD5_STEP(f, a, b, c, d, x[12], 7, 0x6b901122);
    VCCBS_MD5_STEP(f, d, a, b, c, x[13], 12, 0xfd987193);
    VCCBS_MD5_STEP(f, c, d, a, b, x[14], 17, 0xa679438e);
    VCCBS_MD5_STEP(f, b, c, d, a, x[15], 22, 0x49b40821);

    VCCBS_MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562);
    VCCBS_MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340);
    VCCBS_MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51);
    VCCBS_MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    VCCBS_MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d);
    VCCBS_MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453);
    VCCBS_MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681);
    VCCBS_MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    VCCBS_MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6);
    VCCBS_MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6);
    VCCBS_MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87);
    VCCBS_MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed);
    VCCBS_MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905);
    VCCBS_MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
    VCCBS_MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9);
    VCCBS_MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    VCCBS_MD5_STEP(h, a, b, c, d, x[5], 4, 0xfffa3942);
    VCCBS_MD5_STEP(h, d, a, b, c, x[8], 11, 0x8771f681);
    VCCBS_MD5_STEP(h, c, d, a, b, x[11], 16, 0x6d9d6122);
    VCCBS_MD5_STEP(h, b, c, d, a, x[14], 23, 0xfde5380c);
    VCCBS_MD5_STEP(h, a, b, c, d, x[1], 4, 0xa4beea44);
    VCCBS_MD5_STEP(h, d, a, b, c, x[4], 11, 0x4bdecfa9);
    VCCBS_MD5_STEP(h, c, d, a, b, x[7], 16, 0xf6bb4b60);
    VCCBS_MD5_STEP(h, b, c, d, a, x[10], 23, 0xbebfbc70);
    VCCBS_MD5_STEP(h, a, b, c, d, x[13], 4, 0x289b7ec6);
    VCCBS_MD5_STEP(h, d, a, b, c, x[0], 11, 0xeaa127fa);
    VCCBS_MD5_STEP(h, c, d, a, b, x[3], 16, 0xd4ef3085);
    VCCBS_MD5_STEP(h, b, c, d, a, x[6], 23, 0x04881d05);
    VCCBS_MD5_STEP(h, a, b, c, d, x[9], 4, 0xd9d4d039);
    VCCBS_MD5_STEP(h, d, a, b, c, x[12], 11, 0xe6db99e5);
    VCCBS_MD5_STEP(h, c, d, a, b, x[15], 16, 0x1fa27cf8);
    VCCBS_MD5_STEP(h, b, c, d, a, x[2], 23, 0xc4ac5665);

    VCCBS_MD5_STEP(i, a, b, c, d, x[0], 6, 0xf4292244);
    VCCBS_MD5_STEP(i, d, a, b, c, x[7], 10, 0x432aff97);
    VCCBS_MD5_STEP(i, c, d, a, b, x[14], 15, 0xab9423a7);
    VCCBS_MD5_STEP(i, b, c, d, a, x[5], 21, 0xfc93a039);
    VCCBS_MD5_STEP(i, a, b, c, d, x[12], 6, 0x655b59c3);
    VCCBS_MD5_STEP(i, d, a, b, c, x[3], 10, 0x8f0ccc92);
    VCCBS_MD5_STEP(i, c, d, a, b, x[10], 15, 0xffeff47d);
    VCCBS_MD5_STEP(i, b, c, d, a, x[1], 21, 0x85845dd1);
    VCCBS_MD5_STEP(i, a, b, c, d, x[8], 6, 0x6fa87e4f);
    VCCBS_MD5_STEP(i, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    VCCBS_MD5_STEP(i, c, d, a, b, x[6], 15, 0xa3014314);
    VCCBS_MD5_STEP(i, b, c, d, a, x[13], 21, 0x4e0811a1);
    VCCBS_MD5_STEP(i, a, b, c, d, x[4], 6, 0xf7537e82);
    VCCBS_MD5_STEP(i, d, a, b, c, x[11], 10, 0xbd3af235);
    VCCBS_MD5_STEP(i, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    VCCBS_MD5_STEP(i, b, c, d, a, x[9], 21, 0xeb86d391);

    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

#undef VCCBS_MD5_STEP
#undef VCCBS_MD5_STEP_G

void Md5Context::append(const unsigned char* data, std::size_t length) {
    std::size_t index = (m_bitCount[0] >> 3) & 63;
    const std::uint64_t bits =
        (std::uint64_t(m_bitCount[1]) << 32 | m_bitCount[0]) + (std::uint64_t(length) << 3);
    m_bitCount[0] = static_cast<std::uint32_t>(bits);
    m_bitCount[1] = static_cast<std::uint32_t>(bits >> 32);
    if (index) {
        const std::size_t room = 64 - index;
        if (length < room) {
            std::memcpy(m_buffer + index, data, length);
            return;
        }
        std::memcpy(m_buffer + index, data, room);
        transform(m_buffer);
        data += room;
        length -= room;
    }
    // Whole blocks straight from the caller's bytes; the rest waits in the buffer.
    for (; length >= 64; data += 64, length -= 64) transform(data);
    if (length) std::memcpy(m_buffer, data, length);
}

void Md5Context::update(const void* data, std::size_t length) {
    m_finalized = false;
    if (data && length) append(static_cast<const unsigned char*>(data), length);
}

const unsigned char* Md5Context::finalize() {
    if (m_finalized) return m_digest;
    // The padding is laid out in the block buffer itself rather than fed through
    // update, which matters for short messages.
    const std::uint64_t bits = std::uint64_t(m_bitCount[1]) << 32 | m_bitCount[0];
    std::size_t index = static_cast<std::size_t>(bits >> 3) & 63;
    const std::size_t padLength = (index < 56 ? 56 - index : 120 - index) + 8;
    m_buffer[index++] = 0x80;
    if (index > 56) {
        std::memset(m_buffer + index, 0, 64 - index);
        transform(m_buffer);
        index = 0;
    }
    std::memset(m_buffer + index, 0, 56 - index);
    for (int k = 0; k < 8; ++k) m_buffer[56 + k] = static_cast<unsigned char>(bits >> (8 * k));
    transform(m_buffer);
    // The padding and length now count as hashed message bytes, for an update
    // that follows.
    const std::uint64_t after = bits + (std::uint64_t(padLength) << 3);
    m_bitCount[0] = static_cast<std::uint32_t>(after);
    m_bitCount[1] = static_cast<std::uint32_t>(after >> 32);
    for (int k = 0; k < 16; ++k) m_digest[k] = static_cast<unsigned char>(m_state[k / 4] >> (8 * (k % 4)));
    m_finalized = true;
    return m_digest;
}

namespace {

// The digest's 32 digits and a NUL at out.
void writeDigest(const unsigned char* digest, platform::wchar* out) {
    *writeHex(digest, Md5Context::kDigestLength, out) = 0;
}

}  // namespace

platform::wstring md5HexString(const unsigned char* data, std::uint64_t length) {
    if (data && length == 0) length = std::strlen(reinterpret_cast<const char*>(data));
    Md5Context context;
    // A 32-bit size_t takes the bytes in pieces.
    while (data && length > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(length > std::uint64_t(SIZE_MAX) ? std::uint64_t(SIZE_MAX) : length);
        context.update(data, piece);
        data += piece;
        length -= piece;
    }
    platform::wchar text[2 * Md5Context::kDigestLength + 1];
    writeDigest(context.finalize(), text);
    return platform::wstring(text, 2 * Md5Context::kDigestLength);
}

bool md5Hex(const unsigned char* data, platform::wchar* out, std::int32_t length) {
    if (!data || !out) return false;
    const platform::wstring text = md5HexString(data, length < 0 ? 0 : static_cast<std::uint64_t>(length));
    // Bounded copy of at most 33 units, the NUL included.
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(platform::wchar));
    return true;
}

bool md5FileHex(const platform::wchar* path, platform::wchar* out) {
    if (!path || !out) return false;
    platform::InputFile file{platform::wstring(path)};
    if (!file.isOpen()) return false;
    Md5Context context;
    // The chunk size does not change the digest; 64 KiB keeps the trips through
    // the C run time few beside the hashing.
    constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
    for (std::size_t n; (n = file.read(chunk.get(), kChunk)) > 0;) context.update(chunk.get(), n);
    if (file.failed()) return false;
    writeDigest(context.finalize(), out);
    return true;
}

}  // namespace vccbs
