// A packaged-app module for tests. appDataPath(0) answers the first line of
// "pkgshim.txt" in the module's own folder, read at each call, as UTF-16 (the
// file is UTF-8); null when the file is missing or its first line is empty, or
// for any argument other than 0. Each call appends one line to "pkgshim.calls"
// beside it, so a test can tell whether and how often the module was asked.
#include <fstream>
#include <string>

#include "../common/fixture_module.h"

typedef fixture::Unit Unit;

namespace {

using fixture::ownFolder;

// Well-formed UTF-8 (up to 3-byte sequences) to UTF-16.
std::basic_string<Unit> widen(const std::string& text) {
    std::basic_string<Unit> out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned code = c;
        std::size_t extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) code = c & (extra == 2 ? 0x0F : 0x1F);
        for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(static_cast<Unit>(code));
        i += extra + 1;
    }
    return out;
}

}  // namespace

FIXTURE_EXPORT const Unit* appDataPath(int kind) {
    const std::string folder = ownFolder();
    std::ofstream(folder + "/pkgshim.calls", std::ios::app | std::ios::binary) << kind << "\n";
    if (kind != 0) return nullptr;
    std::ifstream in(folder + "/pkgshim.txt");
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return nullptr;
    // Owned by the module; valid until the next call.
    static std::basic_string<Unit>* answer = new std::basic_string<Unit>();
    *answer = widen(line);
    return answer->c_str();
}
