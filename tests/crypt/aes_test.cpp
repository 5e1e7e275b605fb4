// The AES cipher and its padded ECB form. Fixtures: FIPS-197 appendix A (key
// expansion) and appendix C (example vectors), and ciphertexts made by OpenSSL:
//   K=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
//   openssl enc -aes-256-ecb -K $K -in plain.bin | xxd -p        (PKCS #7)
//   printf '<block>' | openssl enc -aes-256-ecb -K $K -nopad | xxd -p
// (OpenSSL 3.0). The plaintexts of the padded cases are bytes (37 i + 11) mod 256.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/aes_core.h"
#include "digest_fixtures.h"

namespace vccbs_test {
namespace {

using namespace vccbs;

using vccbs_test::fromHex;
// Checks the AES code layer by layer against published and OpenSSL ciphertexts: key expansion and
// raw block encryption first, then ECB with a key-size code, then ECB with padding. The cases
// share one key, and short plaintexts come from a fixed byte pattern, so every expected ciphertext
// holds only for these exact inputs. Output buffers are mostly filled with 0xee beforehand, so a
// byte that still reads 0xee shows where a routine did not write. Refused calls are checked the
// same way, through buffers, lengths and schedules that must keep their earlier contents.
typedef std::vector<unsigned char> Bytes;

const Bytes kFipsPlain = fromHex("00112233445566778899aabbccddeeff");
// The bytes count up from 00 to 1f, so a test that needs a 16 or 24 byte key passes the same
// pointer with a shorter length and gets the matching FIPS key.
const Bytes kKey = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Since 37 is odd, the bytes repeat only after 256 positions: within the lengths used here no two
// bytes are equal, and a swapped or shifted byte shows up. The values start 11, 48, 85, and i = 7
// gives 270, which is stored as 14. A length of 0 gives an empty vector.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 37 + 11);
    return b;
}

// The key length is in bytes and selects a prefix of the shared key; the cipher is the hex of the
// one block expected from the FIPS plaintext.
struct CipherCase {
    std::size_t keyLength;
    const char* cipher;
};

TEST(AesCore, MatchesTheFipsExampleVectorsBothWays) {
    const CipherCase cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                                {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                                {32, "8ea2b7ca516745bfeafc49904b496089"}};
    for (const CipherCase& c : cases) {
        SCOPED_TRACE(c.keyLength);
        AesKeySchedule schedule;
        aesExpandKey(kKey.data(), c.keyLength, schedule);
        // One round key of four words is needed for each round plus one before the first: 16 bytes
        // give 4 * (4 + 7) = 44 words, 24 give 52 and 32 give 60.
        EXPECT_EQ(schedule.wordCount, 4 * (c.keyLength / 4 + 7));
        Bytes out(16);
        aesCryptBlocks(AesDirection::kEncrypt, schedule, kFipsPlain.data(), out.data(), 16);
        EXPECT_EQ(out, fromHex(c.cipher));
        Bytes back(16);
        aesCryptBlocks(AesDirection::kDecrypt, schedule, out.data(), back.data(), 16);
        EXPECT_EQ(back, kFipsPlain);
        // In place, as the padded routines may be used.
        aesCryptBlocks(AesDirection::kEncrypt, schedule, back.data(), back.data(), 16);
        EXPECT_EQ(back, fromHex(c.cipher));
    }
}

// The first words of a schedule are the key itself, so firstIndex, the key's length in words (4, 6
// or 8), is where the first derived word stands. The last four words form the final round key.
struct ExpansionCase {
    const char* key;
    std::uint32_t firstIndex;
    std::uint32_t first[4];
    std::uint32_t last[4];
};

TEST(AesCore, KeyExpansionMatchesTheFipsAppendix) {
    const ExpansionCase cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         4,
         {0xa0fafe17, 0x88542cb1, 0x23a33939, 0x2a6c7605},
         {0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6}},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         6,
         {0xfe0c91f7, 0x2402f5a5, 0xec12068e, 0x6c827f6b},
         {0xe98ba06f, 0x448c773c, 0x8ecc7204, 0x01002202}},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         8,
         {0x9ba35411, 0x8e6925af, 0xa51a8b5f, 0x2067fcde},
         {0xfe4890d1, 0xe6188d0b, 0x046df344, 0x706c631e}},
    };
    for (const ExpansionCase& c : cases) {
        const Bytes key = fromHex(c.key);
        SCOPED_TRACE(key.size());
        AesKeySchedule schedule;
        aesExpandKey(key.data(), key.size(), schedule);
        for (std::uint32_t k = 0; k < 4; ++k) {
            // For the 16 byte key this compares words 4 to 7, and the next line words 40 to 43 of
            // 44. Each derived word depends on earlier ones, so a mistake midway also shows at the
            // end.
            EXPECT_EQ(schedule.encrypt[c.firstIndex + k], c.first[k]) << k;
            EXPECT_EQ(schedule.encrypt[schedule.wordCount - 4 + k], c.last[k]) << k;
        }
        // The decryption keys start with the last round key and end with the key itself.
        EXPECT_EQ(schedule.decrypt[0], c.last[0]);
        // The round keys are in reverse order for decryption, but the four words inside each keep
        // theirs. The last decryption word is therefore word 3 of the key, not word 0.
        EXPECT_EQ(schedule.decrypt[schedule.wordCount - 1], schedule.encrypt[3]);
    }
}

TEST(AesCore, OtherKeyLengthsAndPartialBlocksChangeNothing) {
    AesKeySchedule schedule;
    aesExpandKey(kKey.data(), 32, schedule);
    const AesKeySchedule before = schedule;
    // None of these is 16, 24 or 32, so each call must return without touching the schedule that
    // the 32 byte key left there.
    for (std::size_t length : {0u, 15u, 20u, 33u}) aesExpandKey(kKey.data(), length, schedule);
    EXPECT_EQ(std::memcmp(&before, &schedule, sizeof schedule), 0);

    Bytes out(17, 0xee);
    // A length that is not a multiple of 16 is refused as a whole: even the first 16 of these 17
    // bytes are not encrypted. aesEcbCrypt differs, since it handles the whole blocks and drops
    // the rest.
    aesCryptBlocks(AesDirection::kEncrypt, schedule, pattern(17).data(), out.data(), 17);
    EXPECT_EQ(out, Bytes(17, 0xee));
    // A schedule that never saw a key encrypts nothing.
    aesCryptBlocks(AesDirection::kEncrypt, AesKeySchedule(), pattern(16).data(), out.data(), 16);
    EXPECT_EQ(out, Bytes(17, 0xee));
}

TEST(AesCore, EcbCryptTakesCodeZeroAsAes128AndCodeOneAsAes256) {
    Bytes in = kFipsPlain;
    // ECB encrypts each block on its own, so two equal blocks must give the same ciphertext block
    // twice.
    in.insert(in.end(), kFipsPlain.begin(), kFipsPlain.end());
    in.push_back(0x42);  // a partial last block is left out
    const struct {
        int code;
        const char* block;
    } cases[] = {{0, "69c4e0d86a7b0430d8cdb78070b4c55a"}, {1, "8ea2b7ca516745bfeafc49904b496089"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Bytes out(in.size(), 0xee);
        aesEcbCrypt(AesDirection::kEncrypt, kKey.data(), c.code, in.data(), out.data(), in.size());
        Bytes expected = fromHex(c.block);
        expected.insert(expected.end(), expected.begin(), expected.end());
        // The 33rd output byte keeps its filler, because the partial block is neither encrypted
        // nor copied.
        expected.push_back(0xee);
        EXPECT_EQ(out, expected);
        Bytes back(in.size(), 0xee);
        aesEcbCrypt(AesDirection::kDecrypt, kKey.data(), c.code, out.data(), back.data(), 32);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 32, in.begin()));
    }
    // A code other than 0 and 1 selects no key size, and the output stays as it was.
    Bytes out(16, 0xee);
    aesEcbCrypt(AesDirection::kEncrypt, kKey.data(), 2, kFipsPlain.data(), out.data(), 16);
    EXPECT_EQ(out, Bytes(16, 0xee));
}

// The result is n rounded down to a multiple of 16, plus 16, computed in 32 bits and read as
// signed. So 17 gives 16 + 16 = 32, 0x7ffffff0 gives 0x80000000, which reads as INT32_MIN, and
// 0xfffffff0 wraps to 0. From 0x7ffffff0 up the result is zero or negative and cannot serve as a
// buffer size.
TEST(AesPadded, PaddedLengthIsSignedAndWraps) {
    const struct {
        std::uint32_t n;
        std::int32_t expected;
    } cases[] = {{0, 16},
                 {1, 16},
                 {15, 16},
                 {16, 32},
                 {17, 32},
                 {0x7fffffef, 0x7ffffff0},
                 {0x7ffffff0, INT32_MIN},
                 {0xffffffef, -16},
                 {0xfffffff0, 0},
                 {0xffffffff, 0}};
    for (const auto& c : cases) EXPECT_EQ(aesPaddedLength(c.n), c.expected) << c.n;
}

// Padding always adds 1 to 16 bytes, so 16 bytes of data grow to 32. The added block is sixteen
// bytes of 0x10, the same block that empty input becomes, which is why the cipher for length 0
// reappears as the second half of the one for length 16.
TEST(AesPadded, EncryptionMatchesOpenSsl) {
    const struct {
        std::uint32_t length;
        const char* cipher;
    } cases[] = {
        {0, "9f3b7504926f8bd36e3118e903a4cd4a"},
        {1, "6e58334abaf250ba1d579a4b2cf5edef"},
        {15, "06e77db1693f58c9a01d49aa74b89a99"},
        {16, "babdf707cfb130f349e5e128f1c379ea9f3b7504926f8bd36e3118e903a4cd4a"},
        {17, "babdf707cfb130f349e5e128f1c379eaf5580d39d8a0f2fabd75a290992e4fe5"},
        {33,
         "babdf707cfb130f349e5e128f1c379ea58e861e6fa698becf368eaa4051a719a"
         "196328f6124975978972d982c7945adf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes plain = pattern(c.length);
        const Bytes expected = fromHex(c.cipher);
        // This has to stop the test on a mismatch, as the output buffer and the slices below are
        // sized from the expected ciphertext.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(aesPaddedLength(c.length)));
        Bytes out(expected.size() + 4, 0xee);
        // With length 0 the source may be null, since no byte of it is read.
        EXPECT_TRUE(aesEncryptPadded(kKey.data(), c.length ? plain.data() : nullptr, out.data(), c.length));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xee)) << "wrote past the padded length";

        Bytes back(expected.size(), 0xee);
        std::uint32_t outLength = 12345;
        EXPECT_TRUE(aesDecryptPadded(kKey.data(), expected.data(), back.data(),
                                     static_cast<std::uint32_t>(expected.size()), &outLength));
        EXPECT_EQ(outLength, c.length);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + c.length), plain);
    }
}

// Lengths 0 to 100 meet each remainder modulo 16 at least six times, so every padding size from 1
// to 16 is written and removed again.
TEST(AesPadded, EveryLengthComesBackWithItsLength) {
    for (std::uint32_t length = 0; length <= 100; ++length) {
        const Bytes plain = pattern(length);
        Bytes cipher(static_cast<std::size_t>(aesPaddedLength(length)));
        ASSERT_TRUE(aesEncryptPadded(kKey.data(), plain.data(), cipher.data(), length));
        Bytes back(cipher.size());
        std::uint32_t outLength = 0;
        ASSERT_TRUE(aesDecryptPadded(kKey.data(), cipher.data(), back.data(),
                                     static_cast<std::uint32_t>(cipher.size()), &outLength));
        ASSERT_EQ(outLength, length);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + length), plain) << length;
    }
}

// The last decrypted byte p alone decides the result: 0 to 16 is accepted and the data length is
// the total minus p, while anything larger is refused. With 32 bytes and p = 3 that leaves 29,
// with 16 bytes and p = 16 it leaves 0, and p = 0 removes nothing.
TEST(AesPadded, OnlyTheLastByteOfThePaddingIsExamined) {
    const Bytes first = fromHex("30313233343536373839616263646566");  // "0123456789abcdef"
    // 15 'A' then 0x00: the whole block is data.
    {
        const Bytes cipher = fromHex("54edbc13a1a0b945d3465a96603dee40");
        Bytes out(16, 0xee);
        std::uint32_t outLength = 0;
        EXPECT_TRUE(aesDecryptPadded(kKey.data(), cipher.data(), out.data(), 16, &outLength));
        EXPECT_EQ(outLength, 16u);
        Bytes expected(15, 'A');
        expected.push_back(0);
        EXPECT_EQ(out, expected);
    }
    // "0123456789abcdef" "ABCDEFGHIJKLM" 05 09 03: only the 03 counts.
    {
        const Bytes cipher = fromHex("d8c95758e3353e530fa52bd10e73b986f9430332e048dff89f255219be8a267d");
        Bytes out(32, 0xee);
        std::uint32_t outLength = 0;
        EXPECT_TRUE(aesDecryptPadded(kKey.data(), cipher.data(), out.data(), 32, &outLength));
        EXPECT_EQ(outLength, 29u);
        Bytes expected = first;
        for (char c = 'A'; c <= 'M'; ++c) expected.push_back(static_cast<unsigned char>(c));
        expected.insert(expected.end(), 3, 0xee);  // the padding's place is left alone
        EXPECT_EQ(out, expected);
    }
    // "0123456789abcde" 10: the last block carries no data and stays untouched.
    {
        const Bytes cipher = fromHex("166884a1b232bf9116ffc65d715966a4");
        Bytes out(16, 0xee);
        std::uint32_t outLength = 99;
        EXPECT_TRUE(aesDecryptPadded(kKey.data(), cipher.data(), out.data(), 16, &outLength));
        EXPECT_EQ(outLength, 0u);
        EXPECT_EQ(out, Bytes(16, 0xee));
    }
    // "0123456789abcdef" then 15 'A' and 0x11: refused, the first block already written.
    {
        const Bytes cipher = fromHex("d8c95758e3353e530fa52bd10e73b986248d15deb6693ff8d8f2196c1d79d645");
        Bytes out(32, 0xee);
        std::uint32_t outLength = 99;
        EXPECT_FALSE(aesDecryptPadded(kKey.data(), cipher.data(), out.data(), 32, &outLength));
        // A refusal leaves the length alone but not the buffer, so a caller must check the return
        // value before using either.
        EXPECT_EQ(outLength, 99u);
        Bytes expected = first;
        expected.insert(expected.end(), 16, 0xee);
        EXPECT_EQ(out, expected);
    }
}

TEST(AesPadded, DecryptionRefusesBadArguments) {
    const Bytes cipher = fromHex("babdf707cfb130f349e5e128f1c379ea9f3b7504926f8bd36e3118e903a4cd4a");
    Bytes out(32, 0xee);
    std::uint32_t outLength = 7;
    EXPECT_FALSE(aesDecryptPadded(kKey.data(), nullptr, out.data(), 32, &outLength));
    EXPECT_FALSE(aesDecryptPadded(kKey.data(), cipher.data(), nullptr, 32, &outLength));
    EXPECT_FALSE(aesDecryptPadded(kKey.data(), cipher.data(), out.data(), 0, &outLength));
    EXPECT_FALSE(aesDecryptPadded(kKey.data(), cipher.data(), out.data(), 31, &outLength));
    // One check after all four calls is enough, because each of them must leave both the length
    // and the buffer unchanged.
    EXPECT_EQ(outLength, 7u);
    EXPECT_EQ(out, Bytes(32, 0xee));
    // A wrong key is refused when its last byte lands above 16 (this one does).
    Bytes otherKey = kKey;
    otherKey[0] ^= 1;
    // Another key could by chance decrypt to a last byte of 0 to 16 and be accepted, so this
    // expectation belongs to this key and ciphertext pair. The buffer is not compared afterwards,
    // since the first block may already have been written.
    EXPECT_FALSE(aesDecryptPadded(otherKey.data(), cipher.data(), out.data(), 32, &outLength));
}

}  // namespace
}  // namespace vccbs_test
