#include "product/product_cipher.h"

#include <utility>
#include <vector>

#include "crypt/aes.h"
#include "crypt/base64.h"
#include "crypt/settings.h"

namespace vccbs {

const std::string& productFileKey() { return settingValue(Setting::productFileKey); }

namespace {
const unsigned char* keyBytes() { return reinterpret_cast<const unsigned char*>(productFileKey().data()); }

// The product files' Base64 variant writes '_', '-' and '.' for '+', '/' and '='.
const char kStandardSigns[] = "+/=";
const char kProductSigns[] = "_-.";

// text with each character found in from replaced by the one at the same place in to.
std::string translated(std::string text, const char* from, const char* to) {
    for (char& c : text)
        for (std::size_t i = 0; from[i]; ++i)
            if (c == from[i]) {
                c = to[i];
                break;
            }
    return text;
}

}  // namespace

std::string productTextFromBytes(const std::string& bytes) {
    std::string text(base64EncodedLength(bytes.size()), '\0');
    text.resize(base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &text[0]));
    return translated(std::move(text), kStandardSigns, kProductSigns);
}

std::string productBytesFromText(const std::string& text) {
    const std::string base64 = translated(text, kProductSigns, kStandardSigns);
    std::string bytes(base64DecodedLength(base64.size()), '\0');
    if (bytes.empty()) return bytes;
    bytes.resize(base64Decode(base64.data(), base64.size(), reinterpret_cast<unsigned char*>(&bytes[0])));
    return bytes;
}

std::string encryptProductName(const std::string& plain) {
    const std::uint32_t length = static_cast<std::uint32_t>(plain.size());
    std::vector<unsigned char> cipher(static_cast<std::size_t>(aesPaddedLength(length)));
    aesEncryptPadded(keyBytes(), reinterpret_cast<const unsigned char*>(plain.data()), cipher.data(), length);
    return productTextFromBytes(std::string(cipher.begin(), cipher.end()));
}

std::string decryptProductText(const std::string& text) {
    if (text.empty()) return std::string();
    const std::string cipher = productBytesFromText(text);
    if (cipher.empty()) return std::string();
    std::vector<unsigned char> plain(cipher.size());
    std::uint32_t plainLength = 0;
    if (!aesDecryptPadded(keyBytes(), reinterpret_cast<const unsigned char*>(cipher.data()), plain.data(),
                          static_cast<std::uint32_t>(cipher.size()), &plainLength))
        return std::string();
    std::string result(plain.begin(), plain.begin() + plainLength);
    const std::size_t nul = result.find('\0');
    if (nul != std::string::npos) result.resize(nul);
    return result;
}

}  // namespace vccbs
