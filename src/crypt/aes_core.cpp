#include "crypt/aes_core.h"

#include <array>

namespace vccbs {

namespace {

// The tables are built at compile time from FIPS-197's own definitions (5.1.1:
// the multiplicative inverse in GF(2^8) followed by the affine transformation;
// 5.1.3 and 5.3.3: the column mixing coefficients), which leaves no hand-typed
// table to get wrong. The static_asserts below pin entries of Figures 7 and 14.
struct AesTables {
    std::array<unsigned char, 256> sbox{};
    std::array<unsigned char, 256> inverseSbox{};
    std::array<std::uint32_t, 256> te[4]{};
    std::array<std::uint32_t, 256> td[4]{};
};

constexpr unsigned xtime(unsigned a) { return ((a << 1) ^ ((a & 0x80) ? 0x1b : 0)) & 0xff; }

constexpr unsigned gfMultiply(unsigned a, unsigned b) {
    unsigned product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr std::uint32_t rotateRight8(std::uint32_t w) { return (w >> 8) | (w << 24); }

constexpr std::uint32_t word(unsigned b0, unsigned b1, unsigned b2, unsigned b3) {
    return (std::uint32_t(b0) << 24) | (std::uint32_t(b1) << 16) | (std::uint32_t(b2) << 8) |
           std::uint32_t(b3);
}

constexpr AesTables makeTables() {
    AesTables t{};
    // Powers of the generator 3 give the inverses cheaply: 3^k has the inverse
    // 3^(255-k). (A search over all products would exceed clang's constant
    // evaluation budget.)
    unsigned power[255] = {};
    unsigned logarithm[256] = {};
    for (unsigned k = 0, p = 1; k < 255; ++k, p = gfMultiply(p, 3)) {
        power[k] = p;
        logarithm[p] = k;
    }
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned inverse = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
        unsigned s = inverse;
        for (unsigned shift = 1; shift <= 4; ++shift)
            s ^= ((inverse << shift) | (inverse >> (8 - shift))) & 0xff;
        s ^= 0x63;
        t.sbox[x] = static_cast<unsigned char>(s);
        t.inverseSbox[s] = static_cast<unsigned char>(x);
    }
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned s = t.sbox[x];
        const unsigned i = t.inverseSbox[x];
        t.te[0][x] = word(gfMultiply(s, 2), s, s, gfMultiply(s, 3));
        t.td[0][x] = word(gfMultiply(i, 14), gfMultiply(i, 9), gfMultiply(i, 13), gfMultiply(i, 11));
        for (int k = 1; k < 4; ++k) {
            t.te[k][x] = rotateRight8(t.te[k - 1][x]);
            t.td[k][x] = rotateRight8(t.td[k - 1][x]);
        }
    }
    return t;
}

constexpr AesTables kTables = makeTables();
static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xed && kTables.sbox[0xff] == 0x16);
static_assert(kTables.inverseSbox[0x00] == 0x52 && kTables.inverseSbox[0xed] == 0x53);
static_assert(kTables.te[0][0x00] == 0xc66363a5u && kTables.td[0][0x00] == 0x51f4a750u);

// Round constants of the key expansion (FIPS-197 5.2), x^(i-1) in GF(2^8).
constexpr std::uint32_t kRoundConstants[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                               0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

const auto& S = kTables.sbox;
const auto& IS = kTables.inverseSbox;
const auto& Te0 = kTables.te[0];
const auto& Te1 = kTables.te[1];
const auto& Te2 = kTables.te[2];
const auto& Te3 = kTables.te[3];
const auto& Td0 = kTables.td[0];
const auto& Td1 = kTables.td[1];
const auto& Td2 = kTables.td[2];
const auto& Td3 = kTables.td[3];

inline std::uint32_t load(const unsigned char* p) { return word(p[0], p[1], p[2], p[3]); }

inline void store(unsigned char* p, std::uint32_t w) {
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

inline std::uint32_t subWord(std::uint32_t w) {
    return word(S[w >> 24], S[(w >> 16) & 0xff], S[(w >> 8) & 0xff], S[w & 0xff]);
}

inline std::uint32_t inverseMixColumn(std::uint32_t w) {
    // The decryption tables hold InvMixColumns(InvSubBytes(x)); going through the
    // S-box first leaves the column mixing alone.
    return Td0[S[w >> 24]] ^ Td1[S[(w >> 16) & 0xff]] ^ Td2[S[(w >> 8) & 0xff]] ^ Td3[S[w & 0xff]];
}

// One block through the cipher; both directions run the same rounds, each over
// its own tables. Row r of an output column comes from the column r places to
// the right when encrypting (ShiftRows) and r places to the left when decrypting
// (InvShiftRows): decryption is encryption with columns 1 and 3 trading places,
// so the state words are kept in that order (c0..c3) from the load to the store.
template <AesDirection kDirection>
void cryptBlock(const std::uint32_t* rk, std::uint32_t rounds, const unsigned char* in, unsigned char* out) {
    constexpr bool kEncrypt = kDirection == AesDirection::kEncrypt;
    constexpr unsigned c0 = 0, c1 = kEncrypt ? 1 : 3, c2 = 2, c3 = kEncrypt ? 3 : 1;
    const auto& T0 = kEncrypt ? Te0 : Td0;
    const auto& T1 = kEncrypt ? Te1 : Td1;
    const auto& T2 = kEncrypt ? Te2 : Td2;
    const auto& T3 = kEncrypt ? Te3 : Td3;
    const auto& L = kEncrypt ? S : IS;
    std::uint32_t s0 = load(in + 4 * c0) ^ rk[c0], s1 = load(in + 4 * c1) ^ rk[c1],
                  s2 = load(in + 4 * c2) ^ rk[c2], s3 = load(in + 4 * c3) ^ rk[c3];
    for (std::uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        const std::uint32_t t0 =
            T0[s0 >> 24] ^ T1[(s1 >> 16) & 0xff] ^ T2[(s2 >> 8) & 0xff] ^ T3[s3 & 0xff] ^ rk[c0];
        const std::uint32_t t1 =
            T0[s1 >> 24] ^ T1[(s2 >> 16) & 0xff] ^ T2[(s3 >> 8) & 0xff] ^ T3[s0 & 0xff] ^ rk[c1];
        const std::uint32_t t2 =
            T0[s2 >> 24] ^ T1[(s3 >> 16) & 0xff] ^ T2[(s0 >> 8) & 0xff] ^ T3[s1 & 0xff] ^ rk[c2];
        const std::uint32_t t3 =
            T0[s3 >> 24] ^ T1[(s0 >> 16) & 0xff] ^ T2[(s1 >> 8) & 0xff] ^ T3[s2 & 0xff] ^ rk[c3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    store(out + 4 * c0, word(L[s0 >> 24], L[(s1 >> 16) & 0xff], L[(s2 >> 8) & 0xff], L[s3 & 0xff]) ^ rk[c0]);
    store(out + 4 * c1, word(L[s1 >> 24], L[(s2 >> 16) & 0xff], L[(s3 >> 8) & 0xff], L[s0 & 0xff]) ^ rk[c1]);
    store(out + 4 * c2, word(L[s2 >> 24], L[(s3 >> 16) & 0xff], L[(s0 >> 8) & 0xff], L[s1 & 0xff]) ^ rk[c2]);
    store(out + 4 * c3, word(L[s3 >> 24], L[(s0 >> 16) & 0xff], L[(s1 >> 8) & 0xff], L[s2 & 0xff]) ^ rk[c3]);
}

}  // namespace

void aesExpandKey(const unsigned char* key, std::size_t keyLength, AesKeySchedule& schedule) {
    if (!key || (keyLength != 16 && keyLength != 24 && keyLength != 32)) return;
    const std::uint32_t nk = static_cast<std::uint32_t>(keyLength / 4);
    const std::uint32_t rounds = nk + 6;
    const std::uint32_t total = 4 * (rounds + 1);
    std::uint32_t* w = schedule.encrypt;
    for (std::uint32_t i = 0; i < nk; ++i) w[i] = load(key + 4 * i);
    for (std::uint32_t i = nk; i < total; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0)
            temp = subWord((temp << 8) | (temp >> 24)) ^ kRoundConstants[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    std::uint32_t* d = schedule.decrypt;
    for (std::uint32_t r = 0; r <= rounds; ++r) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            const std::uint32_t source = w[4 * (rounds - r) + c];
            d[4 * r + c] = (r == 0 || r == rounds) ? source : inverseMixColumn(source);
        }
    }
    schedule.blockSize = 16;
    schedule.wordCount = total;
}

void aesCryptBlocks(AesDirection direction, const AesKeySchedule& schedule, const unsigned char* in,
                    unsigned char* out, std::size_t length) {
    if (length % 16 != 0 || !in || !out) return;
    if (schedule.wordCount != 44 && schedule.wordCount != 52 && schedule.wordCount != 60) return;
    const std::uint32_t rounds = schedule.wordCount / 4 - 1;
    for (std::size_t offset = 0; offset < length; offset += 16) {
        if (direction == AesDirection::kEncrypt)
            cryptBlock<AesDirection::kEncrypt>(schedule.encrypt, rounds, in + offset, out + offset);
        else
            cryptBlock<AesDirection::kDecrypt>(schedule.decrypt, rounds, in + offset, out + offset);
    }
}

void aesEcbCrypt(AesDirection direction, const unsigned char* key, int keySizeCode, const unsigned char* in,
                 unsigned char* out, std::size_t length) {
    if (keySizeCode != 0 && keySizeCode != 1) return;
    AesKeySchedule schedule;
    aesExpandKey(key, keySizeCode == 0 ? 16 : 32, schedule);
    const std::size_t whole = length - length % 16;
    aesCryptBlocks(direction, schedule, in, out, whole);
}

}  // namespace vccbs
