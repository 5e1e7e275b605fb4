/*
 * Checks a hexadecimal RSA signature against a message by decoding key and signature to bytes and
 * streaming both through a Crypto++ verification filter. Exceptions from decoding, key parsing or
 * verification all become false.
 */
#include "crypt/rsa_verify.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cstring>

namespace vccbs {

namespace {

// The text up to its first NUL.
std::size_t textLength(const std::string& s) { return std::strlen(s.c_str()); }

std::string fromHex(const std::string& text) {
    std::string bytes;
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(text.c_str()), textLength(text),
                                  true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    return bytes;
}

}  // namespace

bool rsaSha1Verify(const std::string& publicKeyHex, const std::string& message,
                   const std::string& signatureHex) {
    try {
        const std::string keyDer = fromHex(publicKeyHex);
        CryptoPP::StringSource keySource(keyDer, true);
        CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier verifier(keySource);
        const std::string signature = fromHex(signatureHex);
        // A 1024-bit key, for instance, needs exactly 128 signature bytes, that is 256 digits.
        if (signature.size() != verifier.SignatureLength()) return false;

        CryptoPP::SignatureVerificationFilter filter(verifier, nullptr,
                                                     CryptoPP::SignatureVerificationFilter::DEFAULT_FLAGS);
        // The default flags expect the signature ahead of the message, so these two Put calls must
        // keep their order. They also leave out throwing on a mismatch, which is why the result is
        // asked for after MessageEnd.
        filter.Put(reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size());
        filter.Put(reinterpret_cast<const CryptoPP::byte*>(message.c_str()), textLength(message));
        filter.MessageEnd();
        return filter.GetLastResult();
    } catch (...) {
        return false;
    }
}

}  // namespace vccbs
