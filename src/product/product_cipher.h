// The cipher of the product and OEM files' entry names and values: AES-256 in ECB
// mode with PKCS #7 padding under the product-file key (a build setting, see
// cmake/VccbsSettings.cmake), written as padded Base64 with three characters
// replaced so that the text is safe as an INI key: '+' as '_', '/' as '-', '='
// as '.'. The packaging tool writes entries with the same routines.
// Stateless apart from the key, restored once per process; any thread may call.
#ifndef VCCBS_PRODUCT_PRODUCT_CIPHER_H
#define VCCBS_PRODUCT_PRODUCT_CIPHER_H

#include <string>

namespace vccbs {

// The 32 key bytes, restored from their scrambled stored form on first use.
const std::string& productFileKey();

// The text form of bytes: Base64 with '=' padding, then the three replacements.
std::string productTextFromBytes(const std::string& bytes);
// The inverse: the replacements undone, then Base64-decoded (no check of the
// alphabet; an empty text or one of nothing but padding gives no bytes).
std::string productBytesFromText(const std::string& text);

// Encrypts the bytes of plain (UTF-8 as the files hold it) and returns the text
// form: (plain.size() / 16 + 1) * 16 cipher bytes, so never empty.
std::string encryptProductName(const std::string& plain);

// Decrypts a text form: empty for an empty text, one that decodes to no bytes,
// or one that does not decrypt (its length is not a multiple of 16, or its last
// padding byte is above 16). Otherwise the plaintext up to its first NUL byte.
std::string decryptProductText(const std::string& text);

}  // namespace vccbs

#endif
