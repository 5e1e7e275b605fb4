// Loadable modules, the host executable and version resources.
#ifndef VCCBS_PLATFORM_MODULE_H
#define VCCBS_PLATFORM_MODULE_H

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/types.h"
#include "util/result.h"

namespace vccbs::platform {

class OpenedFile;

typedef void* ModuleHandle;  // null: not loaded
typedef void (*ProcAddress)();

// ".dll" or ".so"; the separator of paths: '\\' or '/'.
const char* moduleSuffix();
char pathSeparator();
// ".exe" or "" (executables have no suffix on POSIX).
const char* executableSuffix();

// Module loading answers a KResult (util/result.h); module is the loaded module,
// or null on failure. The codes are Windows': the loader's GetLastError on
// Windows (kErrorModNotFound for a missing file or dependency,
// kErrorBadExeFormat for a file that is no module of this machine, ...); POSIX
// gives the nearest: kErrorModNotFound when no file is at the path,
// kErrorAccessDenied when it may not be opened or is no regular file, and
// kErrorBadExeFormat when dlopen refuses the file (no module of this machine,
// or one whose dependencies are missing). An empty path is
// kErrorInvalidParameter. The context names the step ("module: load",
// "module: no regular file at the path", "module: dlopen").

// LoadLibraryA (path in the active code page) / dlopen(RTLD_NOW) of the path
// converted to UTF-8. Modules are never freed.
KResult loadModule(const std::string& acpPath, ModuleHandle& module);
// LoadLibraryW / dlopen of the UTF-8 form of the path.
KResult loadModule(const wstring& path, ModuleHandle& module);
// Loads the module that is open in file (OpenedFile::openModule), the very
// bytes that were checked: LoadLibraryW of its path while the file cannot be
// replaced, then the file is closed; POSIX: dlopen of /proc/self/fd/N, the
// sealed copy, and on success the descriptor stays open for the rest of the
// process. Such a module's $ORIGIN and the path the loader reports for it
// (dladdr, /proc/self/maps) are that descriptor's, not its folder: it finds
// what it needs through absolute paths (an absolute run path, say) or the
// host's search path. Never freed. A file that is not open is
// kErrorInvalidParameter ("module: no open file").
KResult loadOpenedModule(OpenedFile& file, ModuleHandle& module);
// GetProcAddress / dlsym.
ProcAddress findExport(ModuleHandle module, const char* name);

// Keeps the library itself loaded for the rest of the process (GetModuleHandleExW
// with the pin flag; on POSIX the library is linked -z nodelete, so nothing to do).
void pinLibrary();

// The host executable's full path, or empty on failure. Windows:
// GetModuleFileNameA/W(NULL) into a buffer of capacity units. POSIX: the link
// /proc/self/exe read whole, however long it is (as long as the system gives
// it; capacity does not apply), once per process. A path that does not fit its buffer is a
// failure, told in one line of debug output, never a shorter path: the text
// before a cut path's last separator names another folder (one above the
// program's, say), and every path formed from it would lie there.
std::string hostExecutablePathA(unsigned capacity = 260);
wstring hostExecutablePathW(unsigned capacity = 260);

// The folder of the library's own file with "vccbs" appended: the place of the
// modules installed with it (POSIX: <libdir>/vccbs, from dladdr on the library's
// own code, links resolved). Empty on Windows, where the library looks for its
// modules beside the host only, and when the library's file is not known.
wstring libraryModuleFolder();

// GetSystemDirectoryW; empty on POSIX.
wstring systemDirectory();

// The fixed file version of a module's version resource (version.dll on Windows):
// four 16-bit parts, most significant first. False when there is none (always on POSIX).
bool fileVersion(const wstring& path, std::uint16_t parts[4]);

}  // namespace vccbs::platform

#endif
