// The light cipher of the store: data XOR-ed with the build's XOR key setting and
// written as unpadded Base64 text. The XOR form is obfuscation, not protection.
#ifndef VCCBS_CRYPT_XOR_CIPHER_H
#define VCCBS_CRYPT_XOR_CIPHER_H

#include <cstdint>

#include <vccbs/mutable_string.h>

namespace vccbs {

// Stateless; every caller uses the one instance().
class KBasicXOR {
public:
    // data XOR key into a new malloc'd buffer: with base64 its Base64 text and a
    // NUL, otherwise the length bytes, '@', 's' and a NUL. False for null
    // pointers or length < 1 (*out untouched).
    virtual bool encryptData(const unsigned char* data, std::int32_t length, char** out, bool base64);
    // The Base64 text form of input; an empty input gives false and an empty output.
    virtual bool encrypt(const qn_mutable_string& input, qn_mutable_string& output);
    // The inverse of encryptData: with base64 data is Base64 text (characters
    // outside the alphabet skipped); *out gets the bytes XOR key and a NUL.
    virtual bool decryptData(const unsigned char* data, std::int32_t length, char** out, bool base64);
    // Decrypts any stored text form: a value, "@I" (invalid) or "@L"/"@T" lists.
    virtual bool decrypt(const qn_mutable_string& input, qn_mutable_string& output);

    static KBasicXOR& instance();
};

}  // namespace vccbs

#endif
