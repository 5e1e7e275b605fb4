// The RSA PKCS #1 v1.5 SHA-1 signature check. Fixtures made with OpenSSL 3.0 from
// the test-only key pairs in fixtures/ (never used outside the tests):
//   openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out rsa512_test_only.pem
//   openssl pkey -in rsa512_test_only.pem -pubout -outform DER | xxd -p | tr -d '\n'
//   printf 'abc' | openssl dgst -sha1 -sign rsa512_test_only.pem | xxd -p | tr -d '\n'
// and the same with 1024 bits for rsa1024_test_only.pem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "crypt/rsa_verify.h"

namespace vccbs_test {
namespace {

using namespace vccbs;

const std::string kKey512 =
    "305c300d06092a864886f70d0101010500034b003048024100b43a95ecd2c7d1349bb38e8b1705bfb273b5bdd0ad334f900a5058"
    "0633f02363b75a231a583b750316a3fd53d5f50610901792ff7772c2a3574b20a3db8e9ea30203010001";
// The 512-bit key's signature of "abc".
const std::string kAbc512 =
    "2d0d07219698649c37b85bfb0d6b7ab23290a29d56079eb0d616aa767b130aa4783f07a5e54e0127d4f98623d123956f8a11db00"
    "edb1738aa3aa361afde22715";
// The 512-bit key's signature of a 32-character digest text, the form of a
// digest list's trailer.
const std::string kDigestText = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kDigest512 =
    "9d3b14f69f2e3e854b954f443a27659baef9de716cfae651c587b51e5cf3069551e44a7ef903226b5a931776b4ba76f3c6f3273d"
    "9c9d4ab66a4a4ea7688d16dd";
const std::string kKey1024 =
    "30819f300d06092a864886f70d010101050003818d0030818902818100be6d00dfd6a40b49c43e1474505e1e7154f1ea007408ce"
    "c0252a96837e0be4ae3412a9c23740ab4aa5c854961b9213cc7a878f4baedeb060b349c7bd79f2d1260907a74f534ddc8fbaf953"
    "edd8c3ec7fa047c652b630c7804edd09b5393e5d1bf33f401d3ef79ffdc7a2cdb53fd2a7c56ae13eb424b41d4ba2d3f1846bf49a"
    "3f0203010001";
const std::string kAbc1024 =
    "6ff8055cc81349519b44fbb6dd70f1833ffdb741c582d0df6c29a191d38eecd4732302196c0e7c1e2f0c03b1057ea8395cd2a578"
    "53e95bdd1396f4feeead9e361dc41e71e7fee5f591924ea502a72387e82ff22efeb70e2496a82da91d84d39858b6fc9ab3336321"
    "8922fdabb4b97a4e9fc00c0d4e60a98b25bd9c835a5fc2ae";

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Breaks hexadecimal text with characters that are not digits.
std::string sprinkled(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += hex.substr(i, 2) + (i % 8 ? ":" : " \n\t");
    return out;
}

TEST(RsaSha1Verify, AcceptsOpenSslSignatures) {
    EXPECT_TRUE(rsaSha1Verify(kKey512, "abc", kAbc512));
    EXPECT_TRUE(rsaSha1Verify(kKey512, kDigestText, kDigest512));
    EXPECT_TRUE(rsaSha1Verify(kKey1024, "abc", kAbc1024));
}

TEST(RsaSha1Verify, RefusesOtherMessagesSignaturesAndKeys) {
    EXPECT_FALSE(rsaSha1Verify(kKey512, "abd", kAbc512));
    EXPECT_FALSE(rsaSha1Verify(kKey512, "abc", kDigest512));
    EXPECT_FALSE(rsaSha1Verify(kKey512, "", kAbc512));
    std::string flipped = kAbc512;
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    EXPECT_FALSE(rsaSha1Verify(kKey512, "abc", flipped));
    // The 512-bit signature has 64 bytes, the 1024-bit key's modulus 128.
    EXPECT_FALSE(rsaSha1Verify(kKey1024, "abc", kAbc512));
}

TEST(RsaSha1Verify, EveryTextEndsAtItsFirstNul) {
    EXPECT_TRUE(rsaSha1Verify(kKey512, std::string("abc\0def", 7), kAbc512));
    EXPECT_TRUE(rsaSha1Verify(kKey512 + std::string(1, '\0') + "00ff", "abc", kAbc512));
    EXPECT_TRUE(rsaSha1Verify(kKey512, "abc", kAbc512 + std::string(1, '\0') + "ab"));
    // Cut inside the signature: too short.
    EXPECT_FALSE(
        rsaSha1Verify(kKey512, "abc", kAbc512.substr(0, 64) + std::string(1, '\0') + kAbc512.substr(64)));
}

TEST(RsaSha1Verify, HexTextMaySkipNonDigitsAndUseEitherCase) {
    EXPECT_TRUE(rsaSha1Verify(upper(kKey512), "abc", upper(kAbc512)));
    EXPECT_TRUE(rsaSha1Verify(sprinkled(kKey512), "abc", sprinkled(kAbc512)));
}

// The filter takes the signature's length in bytes from the front of what it is
// given: a signature text one byte short, followed by a message that starts
// with that byte, would put the true signature together again. The length
// check refuses both shifts.
TEST(RsaSha1Verify, SignatureAndMessageCannotTradeBytes) {
    const std::string lastByte(1, '\x15');  // kAbc512 ends in 15
    ASSERT_EQ(kAbc512.substr(kAbc512.size() - 2), "15");
    EXPECT_FALSE(rsaSha1Verify(kKey512, lastByte + "abc", kAbc512.substr(0, kAbc512.size() - 2)));
    EXPECT_FALSE(rsaSha1Verify(kKey512, "bc", kAbc512 + "61"));  // 61 is 'a'
}

TEST(RsaSha1Verify, WrongSignatureLengthsAndBadKeysAreFalseNotExceptions) {
    EXPECT_FALSE(rsaSha1Verify(kKey512, "abc", kAbc512.substr(2)));
    EXPECT_FALSE(rsaSha1Verify(kKey512, "abc", kAbc512 + "00"));
    EXPECT_FALSE(rsaSha1Verify(kKey512, "abc", ""));
    EXPECT_FALSE(rsaSha1Verify("", "abc", kAbc512));
    EXPECT_FALSE(rsaSha1Verify("not a key", "abc", kAbc512));
    EXPECT_FALSE(rsaSha1Verify(kKey512.substr(0, 60), "abc", kAbc512));
    // A well-formed DER sequence that is not a key.
    EXPECT_FALSE(rsaSha1Verify("3003020101", "abc", kAbc512));
}

}  // namespace
}  // namespace vccbs_test
