// MD5 (RFC 1321), the project's own code, and the hexadecimal digest text that
// the plugin checks compare. MD5 is used only to name file contents in a signed
// list, never as a signature by itself. Stateless functions; a context belongs
// to one thread at a time.
#ifndef VCCBS_CRYPT_MD5_H
#define VCCBS_CRYPT_MD5_H

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace vccbs {

class Md5Context {
public:
    static constexpr std::size_t kDigestLength = 16;

    Md5Context();

    // Adds length bytes to the message; clears the finalized flag. An update after
    // finalize goes on from the padded state (the padding and length already
    // hashed count as message bytes), as the context has always done.
    void update(const void* data, std::size_t length);
    // Pads the message (0x80, zeros to 56 modulo 64, the bit length as 8
    // little-endian bytes), stores the digest and sets the finalized flag; while
    // the flag is set, a further call pads nothing and returns the stored digest.
    // The 16 bytes stay valid while the context lives.
    const unsigned char* finalize();

private:
    void transform(const unsigned char* block);
    void append(const unsigned char* data, std::size_t length);

    std::uint32_t m_state[4];
    std::uint32_t m_bitCount[2];  // message length in bits, low word first
    unsigned char m_buffer[64];
    unsigned char m_digest[kDigestLength];
    bool m_finalized;
};

// The 32-character digest text of length bytes of data: each byte as two
// lower-case hexadecimal digits, in order. A length of 0 means data is
// NUL-terminated and the length is taken up to its NUL (so the digest of zero
// bytes comes from an empty text). A null data pointer is the empty message.
platform::wstring md5HexString(const unsigned char* data, std::uint64_t length);

// md5HexString of data into out (room for 33 units): the 32 digits and a NUL. A
// negative length counts as 0, so it too means NUL-terminated data. False only
// when data or out is null.
bool md5Hex(const unsigned char* data, platform::wchar* out, std::int32_t length);

// The digest text of the file at path (NUL-terminated UTF-16) into out (room
// for 33 units), read in binary through the C run time. False when path or out
// is null, when the file cannot be opened or when a read fails; out is then
// left as the caller set it.
bool md5FileHex(const platform::wchar* path, platform::wchar* out);

}  // namespace vccbs

#endif
