// Helpers of the digest and encoding tests: hexadecimal fixture text to bytes,
// and ASCII or UTF-8 text to the platform's UTF-16 strings.
#ifndef VCCBS_TESTS_CRYPT_DIGEST_FIXTURES_H
#define VCCBS_TESTS_CRYPT_DIGEST_FIXTURES_H

#include <string>
#include <vector>

#include "platform/types.h"
#include "support/text_util.h"

namespace vccbs_test {

inline std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace vccbs_test

#endif
