// Files, folders and INI (private-profile) reads. Paths are UTF-16.
#ifndef VCCBS_PLATFORM_FILES_H
#define VCCBS_PLATFORM_FILES_H

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace vccbs::platform {

// PathFileExistsW: files and folders alike.
bool pathExists(const wstring& path);

// GetPrivateProfileStringW: copies at most capacity - 1 units and a NUL into out;
// returns the number of units copied. On POSIX the project's own reader with the
// same observable rules (see design notes on INI reading).
std::uint32_t iniReadString(const wstring& section, const wstring& key, const wstring& defaultValue,
                            wchar* out, std::uint32_t capacity, const wstring& path);
// GetPrivateProfileIntW.
std::uint32_t iniReadInt(const wstring& section, const wstring& key, int defaultValue, const wstring& path);

}  // namespace vccbs::platform

#endif
