// RSA keys given in DER: the size of a public key, and PKCS #1 v1.5 SHA-1
// signing for the tools that make signed lists (the library only verifies).
#ifndef VCCBS_CRYPT_RSA_KEY_H
#define VCCBS_CRYPT_RSA_KEY_H

#include <cstddef>
#include <string>

namespace vccbs {

// The modulus length in bytes (64 for a 512-bit key, 256 for 2048 bits), the
// length of the key's PKCS #1 signatures; 0 when der is not an RSA key.
std::size_t rsaModulusLength(const std::string& der);

// The signature of message under a private key (DER PKCS #8 or PKCS #1), as
// lower-case hexadecimal; empty when the key cannot be read.
std::string rsaSha1SignHex(const std::string& privateKeyDer, const std::string& message);

}  // namespace vccbs

#endif
