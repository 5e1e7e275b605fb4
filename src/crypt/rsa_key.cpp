/*
 * Parses a DER public key with Crypto++ and reports its modulus size, turning any parse exception
 * into 0.
 */
#include "crypt/rsa_key.h"

#include <cryptopp/filters.h>
#include <cryptopp/rsa.h>

namespace vccbs {

std::size_t rsaModulusLength(const std::string& der) {
    try {
        CryptoPP::StringSource source(der, true);
        CryptoPP::RSA::PublicKey key;
        key.Load(source);
        return key.GetModulus().ByteCount();
    } catch (...) {
        return 0;
    }
}

}  // namespace vccbs
