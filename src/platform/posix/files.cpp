#include "platform/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/posix/ini_file.h"
#include "platform/posix/utf.h"

namespace vccbs::platform {

namespace {

bool readWholeFile(const wstring& path, std::string& bytes) {
    std::ifstream in(posix::utf16ToUtf8(path), std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
    return true;
}

}  // namespace

bool pathExists(const wstring& path) {
    if (path.empty()) return false;
    struct stat st;
    return stat(posix::utf16ToUtf8(path).c_str(), &st) == 0;
}

std::uint32_t iniReadString(const wstring& section, const wstring& key, const wstring& defaultValue,
                            wchar* out, std::uint32_t capacity, const wstring& path) {
    std::string bytes;
    std::u16string value;
    bool found = readWholeFile(path, bytes) && posix::iniFindValue(bytes, section, key, value);
    return posix::iniCopyResult(found ? &value : nullptr, defaultValue, out, capacity);
}

std::uint32_t iniReadInt(const wstring& section, const wstring& key, int defaultValue, const wstring& path) {
    std::string bytes;
    std::u16string value;
    if (!readWholeFile(path, bytes) || !posix::iniFindValue(bytes, section, key, value) || value.empty())
        return static_cast<std::uint32_t>(defaultValue);
    return posix::iniParseInt(value);
}

}  // namespace vccbs::platform
