/*
 * Normalizes and compares paths through the Windows path calls, with failures given as false or an
 * empty string.
 */
#include "platform/paths.h"

#include <windows.h>

#include <shlwapi.h>

#include <vector>

namespace vccbs::platform {

bool pathsIgnoreCase() { return true; }

bool canonicalizePath(const wstring& path, wstring& out) {
    out.clear();
    // PathCanonicalizeW writes up to MAX_PATH units whatever the input's length.
    std::vector<wchar_t> buffer(path.size() + 10 > MAX_PATH ? path.size() + 10 : MAX_PATH, L'\0');
    // Resolves "." and ".." by text alone, without looking at the disk: C:\\a\\..\\b becomes
    // C:\\b.
    if (!PathCanonicalizeW(buffer.data(), path.c_str())) return false;
    out.assign(buffer.data());
    return true;
}

wstring longPathName(const wstring& path, unsigned capacity) {
    if (path.empty() || capacity == 0) return wstring();
    std::vector<wchar_t> buffer(capacity, L'\0');
    const DWORD n = GetLongPathNameW(path.c_str(), buffer.data(), capacity);
    // A result of capacity or more is the size needed, not a length written. The call also fails
    // for a path that does not exist, as it reads the long names from the disk.
    if (n == 0 || n >= capacity) return wstring();
    return wstring(buffer.data(), n);
}

bool pathIsPrefix(const wstring& prefix, const wstring& path) {
    // Compares whole components: C:\\a is a prefix of C:\\a\\b but not of C:\\ab.
    return PathIsPrefixW(prefix.c_str(), path.c_str()) != FALSE;
}

}  // namespace vccbs::platform
