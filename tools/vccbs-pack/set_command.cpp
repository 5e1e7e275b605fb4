// vccbs-pack set FILE SECTION NAME VALUE: writes one encrypted entry.
#include <cstdio>

#include "commands.h"
#include "product/product_cipher.h"
#include "product_file.h"

namespace vccbs_pack {

// The four arguments are read by index without a check, so the caller must have counted them.
int runSet(const std::vector<std::string>& args) {
    const std::string& path = args[0];
    ProductFile file;
    std::string error;
    if (!file.load(path, error)) {
        std::fprintf(stderr, "vccbs-pack: %s\n", error.c_str());
        return kFailed;
    }
    const std::string name = vccbs::encryptProductName(consoleToUtf8(args[2]));
    const std::string value = vccbs::encryptProductName(consoleToUtf8(args[3]));
    // The section goes in as typed, while name and value are stored encrypted; encrypting the
    // section too would make setEntry look for another one.
    file.setEntry(args[1], name, value);
    if (!file.save(path, error)) {
        std::fprintf(stderr, "vccbs-pack: %s\n", error.c_str());
        return kFailed;
    }
    return kOk;
}

}  // namespace vccbs_pack
