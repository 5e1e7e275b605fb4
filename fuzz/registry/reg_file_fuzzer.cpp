// Arbitrary bytes as a .reg file: the reader must neither crash nor read outside
// its input, and every value it keeps must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vccbs::platform::posix;
    RegTree tree;
    applyRegFile(std::string(reinterpret_cast<const char*>(data), size), tree);
    // A second file on top of the first, as a folder of files is read.
    applyRegFile(std::string(reinterpret_cast<const char*>(data), size / 2), tree);
    for (const auto& key : tree) {
        if (key.first.compare(0, 4, u"hkcu") != 0 && key.first.compare(0, 4, u"hklm") != 0) std::abort();
        for (const auto& value : key.second.values) {
            if (foldRegName(value.first) != value.first) std::abort();
            volatile std::size_t sum = 0;
            for (char c : value.second.bytes) sum = sum + static_cast<unsigned char>(c);
        }
    }
    return 0;
}
