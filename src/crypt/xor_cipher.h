// The light cipher of the store: data XOR-ed with the build's XOR key setting and
// written as unpadded Base64 text. The XOR form is obfuscation, not protection.
#ifndef VCCBS_CRYPT_XOR_CIPHER_H
#define VCCBS_CRYPT_XOR_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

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

    // encrypt and decrypt on characters of any origin, which output may hold:
    // the result is made apart and moved into output at the end.
    bool encryptText(std::string_view input, qn_mutable_string& output);
    bool decryptText(std::string_view input, qn_mutable_string& output);
    // The length of the Base64 text form of n bytes, and that text of input
    // written to out (room for textLength(input.size()) characters, no NUL), for
    // callers that put it inside a text of their own.
    static std::size_t textLength(std::size_t n);
    void encryptTo(std::string_view input, char* out);
    // The same the other way for a text of one value (no '@', which decryptText
    // takes whole): the room its plaintext needs, and the plaintext written to
    // out (cut at its first NUL), whose length is returned.
    static std::size_t plainRoom(std::size_t n);
    std::size_t decryptTo(std::string_view input, char* out);

    static KBasicXOR& instance();
};

}  // namespace vccbs

#endif
