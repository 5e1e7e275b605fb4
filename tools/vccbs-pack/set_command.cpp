// vccbs-pack set FILE SECTION NAME VALUE: writes one encrypted entry.
#include <cstdio>

#include "commands.h"
#include "product/product_cipher.h"
#include "product_file.h"

namespace vccbs_pack {

namespace {

// The longest value whose stored form the library still reads whole: the cipher
// text is whole AES blocks (always one byte of padding or more), then Base64.
constexpr std::size_t kLongestValue = (kStoredValueLimit / 4 * 3) / 16 * 16 - 1;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isOemIni(const std::string& path) {
    const std::size_t sep = path.find_last_of("/\\");
    return lowerAscii(sep == std::string::npos ? path : path.substr(sep + 1)) == "oem.ini";
}

// A reason when the section cannot be read back as written, else empty.
std::string sectionProblem(const std::string& section) {
    if (section.find_first_of("\r\n") != std::string::npos)
        return "a section name with a line break would be read as two lines";
    if (section.find(']') != std::string::npos) return "a section name with ']' is not read back as written";
    if (section.find_first_not_of(" \t") == std::string::npos) return "the section name is empty";
    return std::string();
}

// oem.ini is searched with the lower-cased name first: say what the library will
// read when another entry of the section has this name's lower-cased form.
void warnCaseTwins(const ProductFile& file, const std::string& section, const std::string& name) {
    const std::string lower = lowerAscii(name);
    for (const Entry& entry : file.sectionEntries(section)) {
        std::string other;
        if (!decryptStoredText(entry.name, other) || other == name || lowerAscii(other) != lower) continue;
        const std::string key = section + "/" + name;
        if (other == lower)
            std::fprintf(
                stderr,
                "vccbs-pack: warning: oem.ini names are looked up lower-cased first: the library reads %s "
                "from the entry \"%s\", not from this one\n",
                utf8ToConsole(key).c_str(), utf8ToConsole(other).c_str());
        else if (name == lower)
            std::fprintf(
                stderr,
                "vccbs-pack: warning: oem.ini names are looked up lower-cased first: this entry hides "
                "\"%s\", which the library no longer reads\n",
                utf8ToConsole(other).c_str());
        else
            std::fprintf(stderr,
                         "vccbs-pack: warning: the entries \"%s\" and \"%s\" differ in letter case only: the "
                         "library reads each only when asked in its own letter case (after \"%s\", which it "
                         "looks up first)\n",
                         utf8ToConsole(other).c_str(), utf8ToConsole(name).c_str(),
                         utf8ToConsole(lower).c_str());
    }
}

}  // namespace

int runSet(const std::vector<std::string>& args) {
    const std::string& path = args[0];
    const std::string section = consoleToUtf8(args[1]);
    const std::string plainName = consoleToUtf8(args[2]);
    const std::string plainValue = consoleToUtf8(args[3]);
    const std::string problem = sectionProblem(section);
    if (!problem.empty()) {
        std::fprintf(stderr, "vccbs-pack: %s\n", problem.c_str());
        return kUsage;
    }
    const std::string name = vccbs::encryptProductName(plainName);
    const std::string value = vccbs::encryptProductName(plainValue);
    if (value.size() > kStoredValueLimit) {
        std::fprintf(
            stderr,
            "vccbs-pack: the value is %zu bytes: stored it would be %zu characters, and the library reads "
            "at most %zu of an entry; a value may have at most %zu bytes\n",
            plainValue.size(), value.size(), kStoredValueLimit, kLongestValue);
        return kUsage;
    }
    ProductFile file;
    std::string error;
    if (!file.load(path, true, error)) {
        std::fprintf(stderr, "vccbs-pack: %s\n", error.c_str());
        return kFailed;
    }
    for (const std::string& warning : file.warnings())
        std::fprintf(stderr, "vccbs-pack: warning: %s\n", warning.c_str());
    if (isOemIni(path)) warnCaseTwins(file, section, plainName);
    if (!file.setEntry(section, name, value, error) || !file.save(path, error)) {
        std::fprintf(stderr, "vccbs-pack: %s\n", error.c_str());
        return kFailed;
    }
    return kOk;
}

}  // namespace vccbs_pack
