// The AES, Base64 and MD5 routines keep no state between calls: many threads may
// run them at once (ThreadSanitizer runs this test). Expected values are the
// fixtures of the other digest tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "crypt/aes.h"
#include "crypt/base64.h"
#include "crypt/md5.h"
#include "digest_fixtures.h"

namespace vccbs_test {
namespace {

using namespace vccbs;

TEST(DigestThreads, RoutinesRunOnManyThreadsAtOnce) {
    const std::vector<unsigned char> key =
        vccbs_test::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::vector<unsigned char> emptyCipher = vccbs_test::fromHex("9f3b7504926f8bd36e3118e903a4cd4a");
    const platform::wstring abcDigest = vccbs_test::widen("900150983cd24fb0d6963f7d28e17f72");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                unsigned char cipher[16];
                aesEncryptPadded(key.data(), nullptr, cipher, 0);
                if (std::memcmp(cipher, emptyCipher.data(), 16) != 0) ++failures;
                char text[8];
                if (base64Encode(reinterpret_cast<const unsigned char*>("foob"), 4, text) != 8 ||
                    std::memcmp(text, "Zm9vYg==", 8) != 0)
                    ++failures;
                if (md5HexString(reinterpret_cast<const unsigned char*>("abc"), 3) != abcDigest) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vccbs_test
