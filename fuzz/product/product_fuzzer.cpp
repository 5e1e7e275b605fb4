// Arbitrary bytes as a raw product-file entry: decoding never fails loudly, a
// decoded value has no NUL, the trailer check looks only at the form, and every
// text encrypted with the product cipher decrypts back to itself up to its
// first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "product/product_cipher.h"
#include "product/product_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string plain = vccbs::decryptProductText(bytes);
    if (plain.find('\0') != std::string::npos) std::abort();

    vccbs::platform::wstring raw;
    for (unsigned char c : bytes) raw.push_back(static_cast<vccbs::platform::wchar>(c));
    for (bool fromOem : {false, true}) vccbs::KProductConfig::decodeProductValue(raw, fromOem);

    const std::string tail = size >= 513 ? bytes.substr(size - 513) : bytes;
    const bool wellFormed = vccbs::oemTrailerWellFormed(tail);
    if (wellFormed && (tail.size() != 513 || tail[0] != ';')) std::abort();

    const std::string sealed = vccbs::encryptProductName(bytes);
    const std::size_t cipherBytes = (size / 16 + 1) * 16;  // PKCS #7 always adds 1 to 16 bytes
    if (sealed.size() != (cipherBytes + 2) / 3 * 4) std::abort();
    if (vccbs::decryptProductText(sealed) != bytes.substr(0, bytes.find('\0'))) std::abort();
    return 0;
}
