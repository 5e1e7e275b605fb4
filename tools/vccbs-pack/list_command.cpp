// vccbs-pack list FILE: prints the entries decrypted, section by section.
#include <cstdio>

#include "commands.h"
#include "product/product_cipher.h"
#include "product_file.h"

namespace vccbs_pack {

// Reads args[0] without a size check: main only calls this handler with exactly one argument.
int runList(const std::vector<std::string>& args) {
    ProductFile file;
    std::string error;
    if (!file.load(args[0], error)) {
        std::fprintf(stderr, "vccbs-pack: %s\n", error.c_str());
        return kFailed;
    }
    int status = kOk;
    bool first = true;
    std::string section;
    for (const Entry& entry : file.entries()) {
        // A header is printed when the section changes, so entries of A, A, B, A give [A], [B],
        // [A]. The first flag covers a leading section with an empty name, which would equal the
        // initial value of section.
        if (first || entry.section != section) {
            std::printf("[%s]\n", entry.section.c_str());
            section = entry.section;
            first = false;
        }
        const std::string name = vccbs::decryptProductText(entry.name);
        const std::string value = vccbs::decryptProductText(entry.value);
        // An undecryptable name fails the run but not the loop, so the remaining entries are still
        // listed.
        if (name.empty()) {
            std::fprintf(stderr, "vccbs-pack: an entry name does not decrypt: %s\n", entry.name.c_str());
            status = kFailed;
            continue;
        }
        // A value stored empty is legitimate and stays silent.
        if (value.empty() && !entry.value.empty())
            std::fprintf(stderr, "vccbs-pack: the value of %s does not decrypt\n",
                         utf8ToConsole(name).c_str());
        std::printf("%s=%s\n", utf8ToConsole(name).c_str(), utf8ToConsole(value).c_str());
    }
    if (file.hasTrailer()) std::printf("; signature trailer present\n");
    return status;
}

}  // namespace vccbs_pack
