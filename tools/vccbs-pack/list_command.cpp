// vccbs-pack list FILE: prints the entries decrypted, section by section.
#include <cstdio>

#include "commands.h"
#include "product_file.h"

namespace vccbs_pack {

int runList(const std::vector<std::string>& args) {
    ProductFile file;
    std::string error;
    if (!file.load(args[0], false, error)) {
        std::fprintf(stderr, "vccbs-pack: %s\n", error.c_str());
        return kFailed;
    }
    for (const std::string& warning : file.warnings())
        std::fprintf(stderr, "vccbs-pack: warning: %s\n", warning.c_str());
    int status = kOk;
    bool first = true;
    std::string section;
    for (const Entry& entry : file.entries()) {
        if (first || entry.section != section) {
            std::printf("[%s]\n", utf8ToConsole(entry.section).c_str());
            section = entry.section;
            first = false;
        }
        std::string name, value;
        if (!decryptStoredText(entry.name, name)) {
            std::fprintf(stderr, "vccbs-pack: an entry name does not decrypt: %s\n", entry.name.c_str());
            status = kFailed;
            continue;
        }
        if (!decryptStoredText(entry.value, value))
            std::fprintf(stderr, "vccbs-pack: the value of %s does not decrypt\n",
                         utf8ToConsole(name).c_str());
        std::printf("%s=%s\n", utf8ToConsole(name).c_str(), utf8ToConsole(value).c_str());
    }
    // The command layer checks standard output: a listing that could not be
    // written ends the command with exit 3.
    if (file.hasTrailer()) std::printf("; signature trailer present\n");
    return status;
}

}  // namespace vccbs_pack
