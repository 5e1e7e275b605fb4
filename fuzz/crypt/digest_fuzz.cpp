// Any bytes through the padded AES and Base64 routines and the signature check:
// no crash, no write past the room the length helpers give, and encode/decode
// and encrypt/decrypt come back to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/base64.h"
#include "crypt/md5.h"
#include "crypt/rsa_verify.h"

namespace {

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);

    // Base64 of unchecked text stays in its room (ASan sees an overrun of the
    // exact-size vector); the text of the bytes decodes back to them.
    std::vector<unsigned char> decoded(vccbs::base64DecodedLength(size));
    const std::size_t n = vccbs::base64Decode(text, size, decoded.data());
    check(n <= decoded.size());
    std::string encoded(vccbs::base64EncodedLength(size), '\0');
    const std::size_t m = vccbs::base64Encode(data, size, encoded.empty() ? nullptr : &encoded[0]);
    check(m == encoded.size());
    std::vector<unsigned char> back(vccbs::base64DecodedLength(m));
    check(vccbs::base64Decode(encoded.data(), m, back.data()) == size);
    check(size == 0 || std::memcmp(back.data(), data, size) == 0);

    // Arbitrary ciphertext: refused or within its length; the padded form of the
    // bytes decrypts back to them.
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    std::vector<unsigned char> plain(size ? size : 1);
    std::uint32_t outLength = 0;
    if (vccbs::aesDecryptPadded(kKey, data, plain.data(), length, &outLength)) check(outLength <= length);
    std::vector<unsigned char> cipher(static_cast<std::size_t>(vccbs::aesPaddedLength(length)));
    check(vccbs::aesEncryptPadded(kKey, data, cipher.data(), length));
    std::vector<unsigned char> clear(cipher.size());
    check(vccbs::aesDecryptPadded(kKey, cipher.data(), clear.data(),
                                  static_cast<std::uint32_t>(cipher.size()), &outLength));
    check(outLength == length && (size == 0 || std::memcmp(clear.data(), data, size) == 0));

    vccbs::platform::wchar hex[33];
    // (A length of 0 would mean NUL-terminated data, which fuzz input is not.)
    if (size) check(vccbs::md5Hex(data, hex, static_cast<std::int32_t>(size)));

    // Three texts split at the first two 0xff bytes: key, message, signature.
    const std::string all(text, size);
    const std::size_t a = all.find('\xff');
    const std::size_t b = a == std::string::npos ? a : all.find('\xff', a + 1);
    if (b != std::string::npos)
        vccbs::rsaSha1Verify(all.substr(0, a), all.substr(a + 1, b - a - 1), all.substr(b + 1));
    return 0;
}
