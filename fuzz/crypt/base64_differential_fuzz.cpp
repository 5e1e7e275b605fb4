// The store's Base64 loops against Crypto++ on every input: the unpadded encoder
// against Base64Encoder (Pad false, InsertLineBreaks false), the skipping decoder
// against Base64Decoder, and the XOR transform's byte forms against the same
// filters around a plain XOR with the key setting. Any difference aborts.
#include <cryptopp/argnames.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/base64_stream.h"
#include "crypt/settings.h"
#include "crypt/xor_cipher.h"

namespace {

std::string cryptoppEncode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out));
    encoder.IsolatedInitialize(
        CryptoPP::MakeParameters(CryptoPP::Name::Pad(), false)(CryptoPP::Name::InsertLineBreaks(), false));
    encoder.Put(data, size);
    encoder.MessageEnd();
    return out;
}

std::string cryptoppDecode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    CryptoPP::Base64Decoder decoder(new CryptoPP::StringSink(out));
    decoder.Put(data, size);
    decoder.MessageEnd();
    return out;
}

std::string xorWithKey(const std::string& bytes) {
    const std::string& key = vccbs::settingValue(vccbs::Setting::xorKey);
    std::string out = bytes;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Encoder: the input as bytes.
    std::vector<char> text(vccbs::base64UnpaddedLength(size) + 1);
    const std::size_t chars = vccbs::base64UnpaddedEncode(data, size, text.data());
    check(chars == vccbs::base64UnpaddedLength(size));
    check(std::string(text.data(), chars) == cryptoppEncode(data, size));

    // Decoder: the input as text, whatever characters it holds.
    std::vector<unsigned char> bytes(vccbs::base64SkippingDecodeRoom(size) + 1);
    const std::size_t m =
        vccbs::base64SkippingDecode(reinterpret_cast<const char*>(data), size, bytes.data());
    check(m <= vccbs::base64SkippingDecodedBound(size));
    const std::string expected = cryptoppDecode(data, size);
    check(std::string(reinterpret_cast<const char*>(bytes.data()), m) == expected);

    // The XOR transform's byte forms around them.
    if (size >= 1 && size <= 0x7FFFFFFF) {
        vccbs::KBasicXOR& x = vccbs::KBasicXOR::instance();
        const std::string input(reinterpret_cast<const char*>(data), size);
        char* out = nullptr;
        check(x.encryptData(data, static_cast<std::int32_t>(size), &out, true));
        check(std::string(out) ==
              cryptoppEncode(reinterpret_cast<const std::uint8_t*>(xorWithKey(input).data()), size));
        std::free(out);
        out = nullptr;
        check(x.decryptData(data, static_cast<std::int32_t>(size), &out, true));
        const std::string plain = xorWithKey(expected);
        check(std::memcmp(out, plain.data(), plain.size()) == 0 && out[plain.size()] == '\0');
        std::free(out);
    }
    return 0;
}
