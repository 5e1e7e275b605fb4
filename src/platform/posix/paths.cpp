/*
 * Path helpers for a case-sensitive file system with '/' as the separator. canonicalizePath and
 * pathIsPrefix work on the text alone, while longPathName asks the file system and so needs an
 * existing path.
 */
#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/posix/utf.h"

namespace vccbs::platform {

bool pathsIgnoreCase() { return false; }

bool canonicalizePath(const wstring& path, wstring& out) {
    out.clear();
    const bool absolute = !path.empty() && path[0] == u'/';
    std::vector<wstring> parts;
    std::size_t start = 0;
    // With <=, an empty path or a trailing '/' yields one last empty part, which is dropped below.
    while (start <= path.size()) {
        std::size_t end = path.find(u'/', start);
        if (end == wstring::npos) end = path.size();
        const wstring part = path.substr(start, end - start);
        if (part == u"..") {
            // ".." removes the part before it. At the root it vanishes, while a relative path
            // keeps it: "/../a" gives "/a", "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != u"..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (absolute) out += u'/';
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += u'/';
        out += parts[i];
    }
    // A trailing separator of the input stays, as the Windows call keeps it.
    if (!parts.empty() && path.size() > 1 && path.back() == u'/') out += u'/';
    return true;
}

wstring longPathName(const wstring& path, unsigned capacity) {
    if (path.empty() || capacity == 0) return wstring();
    char resolved[PATH_MAX];
    if (!realpath(posix::utf16ToUtf8(path).c_str(), resolved)) return wstring();
    const wstring result = posix::utf8ToUtf16(resolved);
    // A result of 10 units needs a capacity of at least 11, which leaves room for a terminator.
    if (result.size() >= capacity) return wstring();
    return result;
}

bool pathIsPrefix(const wstring& prefix, const wstring& path) {
    if (prefix.empty() || path.size() < prefix.size()) return false;
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    // Whole components: the prefix ends at a separator of the path, or is it.
    return path.size() == prefix.size() || prefix.back() == u'/' || path[prefix.size()] == u'/';
}

}  // namespace vccbs::platform
