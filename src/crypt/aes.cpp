#include "crypt/aes.h"

#include <cstring>

#include "crypt/aes_core.h"

namespace vccbs {

namespace {
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kBlock = 16;
}  // namespace

std::int32_t aesPaddedLength(std::uint32_t n) {
    // Unsigned arithmetic wraps where the signed form overflows; the conversion
    // then gives the two's-complement value.
    return static_cast<std::int32_t>((n & ~std::uint32_t(15)) + 16u);
}

bool aesEncryptPadded(const unsigned char* key, const unsigned char* in, unsigned char* out,
                      std::uint32_t length) {
    AesKeySchedule schedule;
    aesExpandKey(key, kKeyLength, schedule);
    // The whole blocks go straight from in to out; only the last, padded block
    // needs a buffer of its own (a copy of the whole input would only cost time).
    const std::size_t whole = length - length % kBlock;
    aesCryptBlocks(AesDirection::kEncrypt, schedule, in, out, whole);
    unsigned char last[kBlock];
    const std::size_t rest = length - whole;
    const unsigned char pad = static_cast<unsigned char>(kBlock - rest);
    if (rest) std::memcpy(last, in + whole, rest);
    std::memset(last + rest, pad, kBlock - rest);
    aesCryptBlocks(AesDirection::kEncrypt, schedule, last, out + whole, kBlock);
    return true;
}

bool aesDecryptPadded(const unsigned char* key, const unsigned char* in, unsigned char* out,
                      std::uint32_t length, std::uint32_t* outLength) {
    if (!in || !out || length == 0 || length % kBlock != 0) return false;
    AesKeySchedule schedule;
    aesExpandKey(key, kKeyLength, schedule);
    const std::size_t lastOffset = length - kBlock;
    aesCryptBlocks(AesDirection::kDecrypt, schedule, in, out, lastOffset);
    unsigned char last[kBlock];
    aesCryptBlocks(AesDirection::kDecrypt, schedule, in + lastOffset, last, kBlock);
    const unsigned char pad = last[kBlock - 1];
    if (pad > kBlock) return false;
    if (outLength) *outLength = length - pad;
    if (pad != kBlock) std::memcpy(out + lastOffset, last, kBlock - pad);
    return true;
}

}  // namespace vccbs
