// Any text through the XOR transform's text and byte forms: no crash, and what
// encrypt writes decrypts back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypt/xor_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vccbs::KBasicXOR& x = vccbs::KBasicXOR::instance();
    const qn_mutable_string input(reinterpret_cast<const char*>(data), static_cast<std::ptrdiff_t>(size));

    qn_mutable_string out("prefix");
    x.decrypt(input, out);

    for (bool base64 : {true, false}) {
        char* buffer = nullptr;
        if (x.decryptData(data, static_cast<std::int32_t>(size), &buffer, base64)) std::free(buffer);
        buffer = nullptr;
        if (x.encryptData(data, static_cast<std::int32_t>(size), &buffer, base64)) std::free(buffer);
    }

    qn_mutable_string cipher;
    if (x.encrypt(input, cipher)) {
        qn_mutable_string back;
        if (!x.decrypt(cipher, back)) std::abort();
        // The plaintext comes back up to its first NUL.
        const void* nul = std::memchr(data, 0, size);
        const std::size_t expected =
            nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
        if (back.size() != expected || std::memcmp(back.data(), data, expected) != 0) std::abort();
    }
    return 0;
}
