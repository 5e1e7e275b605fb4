#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>

#include "core/string_hash.h"

namespace {

using vccbs::hashString;

// Every length the hash's branches cover (none, 1-3, 4-7, 8-16 bytes, then
// 16-byte steps with an overlapping tail): each bit of each byte changes the
// hash, and so does the length alone (a key and the same key with NULs added).
TEST(StringHash, EveryBitAndTheLengthChangeTheHash) {
    for (std::size_t n = 0; n <= 70; ++n) {
        std::string key;
        for (std::size_t i = 0; i < n; ++i) key += static_cast<char>('a' + i % 26);
        std::set<std::size_t> seen{hashString(key)};
        for (std::size_t i = 0; i < n; ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string changed = key;
                changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
                EXPECT_TRUE(seen.insert(hashString(changed)).second) << "length " << n << " byte " << i;
            }
        }
        std::string zeros(n, '\0');
        EXPECT_NE(hashString(zeros), hashString(zeros + '\0')) << n;
    }
    EXPECT_EQ(hashString(std::string_view()), hashString(""));
}

// The maps place keys by the hash's low bits: keys that differ only in a counter
// at their end, as many configuration keys do, spread over the slots as random
// numbers would (65,536 keys in 131,072 slots fill about 51,570 of them).
TEST(StringHash, LowBitsSpreadCountedKeys) {
    for (const char* prefix :
         {"", "scale/group/key", "a rather longer configuration path/of a module/key "}) {
        std::unordered_set<std::uint32_t> slots;
        for (int i = 0; i < 65536; ++i)
            slots.insert(static_cast<std::uint32_t>(hashString(prefix + std::to_string(i)) & 0x1FFFF));
        EXPECT_GT(slots.size(), 50500u) << '"' << prefix << '"';
    }
}

}  // namespace
