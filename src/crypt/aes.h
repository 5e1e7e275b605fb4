// AES-256 in ECB mode with PKCS #7 padding, on the cipher of aes_core.h: the
// encryption of the product and OEM files' entries. Every block is encrypted by
// itself (no chaining, no initialisation vector) because that is the files'
// format. Stateless; any thread may call.
#ifndef VCCBS_CRYPT_AES_H
#define VCCBS_CRYPT_AES_H

#include <cstdint>

namespace vccbs {

// The room aesEncryptPadded needs for n input bytes: (n & ~15) + 16, that is 1 to
// 16 bytes of padding always added. The result is signed 32-bit, as the file
// tools expect: from n = 0x7ffffff0 on it wraps to negative values (and to 0 at
// n = 0xfffffff0), so a caller with such inputs must not size a buffer by it.
std::int32_t aesPaddedLength(std::uint32_t n);

// Pads length bytes of in with PKCS #7 (1 to 16 bytes of value
// 16 - length % 16) and encrypts each 16-byte block under the 32-byte key into
// out, which has room for aesPaddedLength(length) bytes. in may be null only when
// length is 0; key and out must be valid. in and out may be the same buffer when
// it has that room. Always returns true.
bool aesEncryptPadded(const unsigned char* key, const unsigned char* in, unsigned char* out,
                      std::uint32_t length);

// Decrypts length bytes of ciphertext under the 32-byte key into out (room for
// length bytes) and removes the padding, lenient as the files' readers have
// always been: only the last byte of the last block is examined.
//  - false when in or out is null, or length is 0 or not a multiple of 16;
//  - false when that last byte is above 16: out then holds the earlier blocks
//    decrypted and *outLength is not set;
//  - otherwise *outLength = length - last byte and true. A last byte of 16 leaves
//    the last block's place in out as it was; a last byte of 0 keeps all 16
//    bytes of the last block. The other padding bytes are never compared, so a
//    wrong key yields garbage and true whenever its last byte happens to be 16 or
//    less.
// outLength may be null (nothing is stored then).
bool aesDecryptPadded(const unsigned char* key, const unsigned char* in, unsigned char* out,
                      std::uint32_t length, std::uint32_t* outLength);

}  // namespace vccbs

#endif
