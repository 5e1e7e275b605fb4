// Whether a plugin-configuration module may be loaded into the host: a path is
// given, the file opens, it lies in a trusted place (the installation or the
// user's plugin pool), and it is signed by an expected publisher or listed with
// its digest in the signed "md5.ini" beside it.
#ifndef VCCBS_PLUGIN_PLUGIN_CHECK_H
#define VCCBS_PLUGIN_PLUGIN_CHECK_H

#include "platform/types.h"
#include "util/result.h"

namespace vccbs {

namespace platform {
class OpenedFile;
}

// Runs the four tests in that order and logs the first that fails. The tests
// run on the file while it is open (OpenedFile::openModule: on POSIX a sealed
// copy of it, so a file swapped in or written meanwhile is not the one judged);
// when checked is given and the tests pass, the open file is handed to it, so
// that the caller loads exactly the bytes that passed. Throws nothing: any
// failure on the way, memory included, refuses the module. The answer says
// which test refused it (codes of platform/errors.h):
// - kErrorInvalidParameter: no path ("plugin check: no path");
// - the open's reason (OpenedFile::openModule: kErrorFileNotFound for no file,
//   kErrorAccessDenied for a folder or a file that is not regular, ...);
// - kErrorAccessDenied: the file lies neither in the installation nor in the
//   user's plugin pool ("plugin check: outside the installation and the pool");
// - the digest list's reason (digestListAccepts) when no expected publisher
//   signed the file either;
// - KResult::kOutOfMemory: something failed on the way ("plugin check: failed
//   on the way").
KResult checkPathValidity(const platform::wstring& path, platform::OpenedFile* checked = nullptr);

// Enclosing double quotes dropped; on Windows '/' becomes '\' and A-Z lower
// case; when the text holds a '.', its "." and ".." segments are resolved (a
// text that cannot be canonicalised gives empty).
platform::wstring normalizePath(const platform::wstring& path);
// The long form of an existing path (512 units at most), else empty.
platform::wstring longPath(const platform::wstring& path);
// dir is a leading sequence of whole components of path, both in long form.
bool isPathUnder(const platform::wstring& dir, const platform::wstring& path);

bool isUnderInstallDir(const platform::wstring& path);
bool isUnderPluginPool(const platform::wstring& path);
// The user's plugin pool folder: application data + Quarnel\<product>\addons\pool\<platform>.
platform::wstring pluginPoolFolder();
// A valid signature chaining to a trusted root, by one of the expected publishers.
bool isPublisherTrusted(const platform::wstring& path);

}  // namespace vccbs

#endif
