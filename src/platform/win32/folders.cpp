/*
 * Finds shell folders by CSIDL and expands %NAME% references, returning false or an empty string
 * on failure.
 */
#include "platform/folders.h"

#include <windows.h>

#include <shlobj.h>

#include <vector>

namespace vccbs::platform {

bool shellSpecialFolder(int csidl, wchar* out, unsigned capacity) {
    if (!out || capacity == 0) return false;
    out[0] = 0;
    wchar_t buffer[MAX_PATH] = {};
    // FALSE: a missing folder is not created.
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return false;
    std::size_t n = lstrlenW(buffer);
    // Needs room for the null too: a path of 20 units fits a capacity of 21, not 20. A path that
    // does not fit leaves out as an empty string, never a cut path.
    if (n >= capacity) return false;
    for (std::size_t i = 0; i <= n; ++i) out[i] = buffer[i];
    return true;
}

wstring expandEnvironmentStrings(const wstring& text) {
    DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (n == 0) return wstring();
    std::vector<wchar_t> buffer(n + 1, L'\0');
    DWORD got = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), n + 1);
    // The count includes the null; a variable that grew since the size query can exceed the
    // buffer, which gives an empty result.
    if (got == 0 || got > n + 1) return wstring();
    return wstring(buffer.data());
}

}  // namespace vccbs::platform
