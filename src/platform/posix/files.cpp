#include "platform/files.h"

#include <sys/stat.h>

#include "platform/posix/ini_file.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/utf.h"

namespace vccbs::platform {

namespace {

bool readWholeFile(const wstring& path, std::string& bytes) {
    return !path.empty() && posix::readRegularFile(posix::utf16ToUtf8(path), bytes);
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
    bool found = readWholeFile(path, bytes) && posix::iniFindValue(bytes, section, key, value);
    return posix::iniIntResult(found ? &value : nullptr, defaultValue);
}

}  // namespace vccbs::platform
