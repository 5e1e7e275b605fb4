// The AES block cipher of FIPS-197, table-driven, the project's own code (it does
// not use the cryptography library). These are the building blocks under the
// padded ECB routines of aes.h; the tests and the packaging tool use them too.
// Nothing here keeps state between calls: any number of threads may call at once.
#ifndef VCCBS_CRYPT_AES_CORE_H
#define VCCBS_CRYPT_AES_CORE_H

#include <cstddef>
#include <cstdint>

namespace vccbs {

// The expanded key. Words are big-endian as FIPS-197 writes them (w[0] holds the
// first four key bytes). The decryption keys are the encryption keys in reverse
// round order with the inverse column mixing applied to the inner rounds (the
// "equivalent inverse cipher" of FIPS-197 5.3.5), so that decryption runs on
// tables exactly like encryption.
struct AesKeySchedule {
    static constexpr std::uint32_t kMaxWords = 60;
    std::uint32_t blockSize = 16;
    // 4 x (rounds + 1): 44, 52 or 60 for 16-, 24- and 32-byte keys; 0 until a
    // key has been expanded, and such a schedule encrypts nothing.
    std::uint32_t wordCount = 0;
    std::uint32_t encrypt[kMaxWords] = {};
    std::uint32_t decrypt[kMaxWords] = {};
};

enum class AesDirection { kEncrypt, kDecrypt };

// Expands a 16-, 24- or 32-byte key into schedule. Any other key length is
// ignored: the schedule is left as it was.
void aesExpandKey(const unsigned char* key, std::size_t keyLength, AesKeySchedule& schedule);

// Runs each whole 16-byte block of in through the cipher into the same place of
// out (ECB: no chaining). in and out may be the same buffer. A length that is not
// a multiple of 16 does nothing at all.
void aesCryptBlocks(AesDirection direction, const AesKeySchedule& schedule, const unsigned char* in,
                    unsigned char* out, std::size_t length);

// Expands key (key-size code 0: 16 bytes, AES-128; code 1: 32 bytes, AES-256;
// any other code does nothing) and runs every whole block of in through
// aesCryptBlocks into out; a partial last block is left out.
void aesEcbCrypt(AesDirection direction, const unsigned char* key, int keySizeCode, const unsigned char* in,
                 unsigned char* out, std::size_t length);

}  // namespace vccbs

#endif
