// The check of an RSA PKCS #1 v1.5 signature with SHA-1, as the signed digest
// lists carry it: a thin routine over Crypto++. Stateless; any thread may call.
#ifndef VCCBS_CRYPT_RSA_VERIFY_H
#define VCCBS_CRYPT_RSA_VERIFY_H

#include <string>

namespace vccbs {

// Whether signatureHex is a valid signature of message under the key of
// publicKeyHex. Each string counts only up to its first NUL byte. The key text is
// the hexadecimal form (digits of either case) of a DER X.509
// SubjectPublicKeyInfo of an RSA key; in both hexadecimal texts characters that
// are not hexadecimal digits are skipped. A signature whose byte count differs
// from the key's modulus length is refused before any verification. Never
// throws: a malformed key, any other problem, reads as false.
bool rsaSha1Verify(const std::string& publicKeyHex, const std::string& message,
                   const std::string& signatureHex);

}  // namespace vccbs

#endif
