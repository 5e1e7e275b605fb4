// Arbitrary bytes as a .reg file: the reader must neither crash nor read outside
// its input, every value it keeps must be whole, and nothing beyond the limits
// of the Windows registry (depth, key and value name lengths) may be kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/reg_file.h"

using namespace vccbs::platform::posix;

namespace {

// Every key below the limits, every name folded, every value whole.
void check(const RegKeyData& key, std::size_t depth) {
    if (depth > kRegMaxDepth) std::abort();
    for (const auto& value : key.values) {
        if (foldRegName(value.first) != value.first || value.first.size() > kRegMaxValueName) std::abort();
        volatile std::size_t sum = 0;
        for (char c : value.second.bytes) sum = sum + static_cast<unsigned char>(c);
    }
    for (const auto& sub : key.subkeys) {
        if (!sub.second || foldRegName(sub.first) != sub.first || sub.first.empty() ||
            sub.first.size() > kRegMaxKeyName)
            std::abort();
        check(*sub.second, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RegTree tree;
    applyRegFile(std::string(reinterpret_cast<const char*>(data), size), tree);
    // A second file on top of the first, as a folder of files is read.
    applyRegFile(std::string(reinterpret_cast<const char*>(data), size / 2), tree);
    check(tree.root(RegRoot::CurrentUser), 0);
    check(tree.root(RegRoot::LocalMachine), 0);
    return 0;
}
