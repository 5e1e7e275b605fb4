// Any key through the crypt layer's key forms: a stored key of any bytes
// decrypts without fault, in place as apart; and every key that encrypts
// decrypts back to its head, '/' and its tail up to the tail's first NUL (a key
// without '/' being its own head and tail).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypt/crypt_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vccbs::KBasicCCCrypt crypt;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const qn_mutable_string original(input);

    // Decrypting: apart, then with the input lying in the output.
    qn_mutable_string apart("prefix");
    const bool decrypted = crypt.decryptKey(input, apart, 0);
    qn_mutable_string inPlace = original;
    if (crypt.decryptKey(inPlace.view(), inPlace, 0) != decrypted) std::abort();
    if (inPlace != (decrypted ? apart : original)) std::abort();

    qn_mutable_string cipher;
    if (!crypt.encryptKey(input, cipher, 0)) return 0;
    qn_mutable_string cipherInPlace = original;
    if (!crypt.encryptKey(cipherInPlace.view(), cipherInPlace, 0) || cipherInPlace != cipher) std::abort();

    const std::size_t slash = input.find('/');
    const std::string_view head = slash == std::string_view::npos ? input : input.substr(0, slash);
    std::string_view tail = slash == std::string_view::npos ? input : input.substr(slash + 1);
    tail = tail.substr(0, tail.find('\0'));
    std::string expected(head);
    expected += '/';
    expected += tail;

    qn_mutable_string back;
    if (!crypt.decryptKey(cipher.view(), back, 0)) std::abort();
    if (back.view() != expected) std::abort();
    return 0;
}
