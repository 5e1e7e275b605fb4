// PKCS #1 v1.5 SHA-1 signing for the tools that make signed lists and for the
// tests. The library itself only verifies: this file is built into the internal
// static archive (vccbs_static), not into the shared library hosts load.
#ifndef VCCBS_CRYPT_RSA_SIGN_H
#define VCCBS_CRYPT_RSA_SIGN_H

#include <string>

namespace vccbs {

// The signature of message under a private key (DER PKCS #8 or PKCS #1), as
// lower-case hexadecimal; empty when the key cannot be read.
std::string rsaSha1SignHex(const std::string& privateKeyDer, const std::string& message);

}  // namespace vccbs

#endif
