/*
 * Answers file questions through the C run time, the shell path API and the Win32 profile calls,
 * each call independent of the others.
 */
#include "platform/files.h"

#include <windows.h>

#include <shlwapi.h>

#include <cstdio>

namespace vccbs::platform {

InputFile::InputFile(const wstring& path) {
    if (!path.empty()) m_file = _wfopen(path.c_str(), L"rb");
}

// True for folders as well as files; isExistingFile is the check that excludes folders.
bool pathExists(const wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()) != FALSE; }

bool isExistingFile(const wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::uint32_t iniReadString(const wstring& section, const wstring& key, const wstring& defaultValue,
                            wchar* out, std::uint32_t capacity, const wstring& path) {
    // The result counts units without the terminating null, and a longer value is cut: with
    // capacity 8, a value of ten units gives 7 and a null.
    if (!out || capacity == 0) return 0;
    return GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), out, capacity,
                                    path.c_str());
}

std::uint32_t iniReadInt(const wstring& section, const wstring& key, int defaultValue, const wstring& path) {
    // The result is unsigned, so a default of -1 comes back as 4294967295.
    return GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, path.c_str());
}

}  // namespace vccbs::platform
