#include "platform/files.h"

#include <windows.h>

#include <shlwapi.h>

#include <io.h>

#include <cstdio>

#include "platform/posix/ini_file.h"

namespace vccbs::platform {

InputFile::InputFile(const wstring& path) {
    if (!path.empty()) m_file = _wfopen(path.c_str(), L"rb");
}

std::int64_t InputFile::size() {
    if (!m_file) return -1;
    const __int64 size = _filelengthi64(_fileno(m_file));
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
}

bool InputFile::seekTo(std::int64_t offset) {
    return m_file && offset >= 0 && _fseeki64(m_file, offset, SEEK_SET) == 0;
}

// True for folders as well as files; isExistingFile is the check that excludes folders.
bool pathExists(const wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()) != FALSE; }

bool isTrustedFolder(const wstring&) { return true; }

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

// Windows has no call that reads INI text from memory: the project's reader,
// which has no system call of its own, serves here too (see src/CMakeLists.txt).
std::uint32_t iniReadStringFromBytes(const std::string& fileBytes, const wstring& section, const wstring& key,
                                     const wstring& defaultValue, wchar* out, std::uint32_t capacity) {
    const std::u16string wantSection(section.begin(), section.end());
    const std::u16string wantKey(key.begin(), key.end());
    const std::u16string fallback(defaultValue.begin(), defaultValue.end());
    std::u16string value;
    const bool found = posix::iniFindValue(fileBytes, wantSection, wantKey, value);
    return posix::iniCopyResult(found ? &value : nullptr, fallback, reinterpret_cast<char16_t*>(out),
                                capacity);
}

std::uint32_t iniReadInt(const wstring& section, const wstring& key, int defaultValue, const wstring& path) {
    // The result is unsigned, so a default of -1 comes back as 4294967295.
    return GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, path.c_str());
}

}  // namespace vccbs::platform
