#include "platform/files.h"

#include <windows.h>

#include <shlwapi.h>

namespace vccbs::platform {

bool pathExists(const wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()) != FALSE; }

std::uint32_t iniReadString(const wstring& section, const wstring& key, const wstring& defaultValue,
                            wchar* out, std::uint32_t capacity, const wstring& path) {
    if (!out || capacity == 0) return 0;
    return GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), out, capacity,
                                    path.c_str());
}

std::uint32_t iniReadInt(const wstring& section, const wstring& key, int defaultValue, const wstring& path) {
    return GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, path.c_str());
}

}  // namespace vccbs::platform
