// RSA keys given in DER: the size of a public key. (Signing, which only the
// tools and tests need, is crypt/rsa_sign.h.)
#ifndef VCCBS_CRYPT_RSA_KEY_H
#define VCCBS_CRYPT_RSA_KEY_H

#include <cstddef>
#include <string>

namespace vccbs {

// The modulus length in bytes (64 for a 512-bit key, 256 for 2048 bits), the
// length of the key's PKCS #1 signatures; 0 when der is not an RSA key.
std::size_t rsaModulusLength(const std::string& der);

}  // namespace vccbs

#endif
