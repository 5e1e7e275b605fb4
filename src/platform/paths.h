// Path text: joining a folder and a name, canonical form, the long (resolved)
// form of an existing path, and the whole-component prefix test. Windows
// compares paths without regard to case and writes '\'; POSIX keeps letter case
// and '/' (design notes: file paths).
#ifndef VCCBS_PLATFORM_PATHS_H
#define VCCBS_PLATFORM_PATHS_H

#include "platform/types.h"

namespace vccbs::platform {

// folder, one separator, then name: the one way the library forms a path below a
// folder. No separator is added when folder already ends with one (on Windows
// a backslash or '/', on POSIX '/'), so none is doubled there; the separator
// added is the platform's (a backslash, or '/'). An empty folder gives name unchanged: a caller
// for whom nothing lies below an unknown folder tests for the empty folder
// first. name is appended as given (a relative name; it may hold separators of
// its own, and an empty name leaves a trailing separator).
wstring joinPath(const wstring& folder, const wstring& name);

// Whether two paths that differ only in letter case name the same file (true
// on Windows): callers fold case before comparing then.
bool pathsIgnoreCase();

// PathCanonicalizeW: "." and ".." segments resolved, ".." never climbing above
// the root. False when the text cannot be canonicalised (too long). POSIX: the
// same lexical resolution, nothing else changed.
bool canonicalizePath(const wstring& path, wstring& out);

// GetLongPathNameW into a buffer of capacity units: the full form of an existing
// path. Empty when the path does not exist or the result does not fit. POSIX:
// realpath, symbolic links resolved.
wstring longPathName(const wstring& path, unsigned capacity);

// PathIsPrefixW: prefix is a leading sequence of whole components of path (the
// same path counts), compared without regard to case on Windows and exactly on
// POSIX.
bool pathIsPrefix(const wstring& prefix, const wstring& path);

}  // namespace vccbs::platform

#endif
