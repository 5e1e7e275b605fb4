/*
 * Builds a Guid from 16 random bytes, taking the numeric fields high byte first, so the version
 * digit is the top one of data3 on any machine.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vccbs::platform {

bool createGuid(Guid& guid) {
    unsigned char b[16];
    std::size_t have = 0;
    while (have < sizeof b) {
        // getrandom may give fewer bytes than asked or be interrupted, so the loop asks for the
        // rest; another error leaves guid untouched.
        const ssize_t got = getrandom(b + have, sizeof b - have, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    guid.data1 =
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    guid.data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    guid.data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(guid.data4, b + 8, 8);
    return true;
}

}  // namespace vccbs::platform
