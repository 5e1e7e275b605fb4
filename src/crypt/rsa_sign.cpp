/*
 * Signs a message with RSA PKCS #1 v1.5 over SHA-1, accepting two private key encodings tried in
 * turn. An exception from key loading or from signing ends as an empty string.
 */
#include "crypt/rsa_sign.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace vccbs {

std::string rsaSha1SignHex(const std::string& privateKeyDer, const std::string& message) {
    try {
        CryptoPP::RSA::PrivateKey key;
        CryptoPP::StringSource source(privateKeyDer, true);
        try {
            key.Load(source);  // PKCS #8
        } catch (const CryptoPP::Exception&) {
            // The failed Load may already have consumed bytes of source, so the second attempt
            // parses from a fresh one.
            CryptoPP::StringSource pkcs1(privateKeyDer, true);
            key.BERDecodePrivateKey(pkcs1, false, pkcs1.MaxRetrievable());
        }
        CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(key);
        CryptoPP::AutoSeededRandomPool rng;
        std::string hex;
        // Passing true pumps the whole message through at once, so hex is complete when the
        // constructor returns.
        CryptoPP::StringSource sign(
            message, true,
            new CryptoPP::SignerFilter(rng, signer,
                                       new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
        return hex;
    } catch (...) {
        return std::string();
    }
}

}  // namespace vccbs
