// AES in CBC mode with PKCS #7 padding, through Crypto++: the cipher of the
// plugin platform's stored module folder.
#ifndef VCCBS_CRYPT_CBC_CIPHER_H
#define VCCBS_CRYPT_CBC_CIPHER_H

#include <string>

namespace vccbs {

// Decrypts ciphertext with key (16, 24 or 32 bytes) and a 16-byte iv, removing
// the padding. False on any failure (a key or iv of another length, a length
// that is not a multiple of 16, bad padding); plain is then empty.
bool aesCbcDecrypt(const std::string& key, const std::string& iv, const std::string& ciphertext,
                   std::string& plain);

// The inverse, for the tools that write such values.
bool aesCbcEncrypt(const std::string& key, const std::string& iv, const std::string& plain,
                   std::string& ciphertext);

}  // namespace vccbs

#endif
