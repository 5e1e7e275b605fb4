/*
 * Builds the default path of the store module from the running program's own path, tests whether a
 * file is there, and looks for a variable that yields a key store folder. Failures come back as an
 * empty path, false or an empty string, never as an exception from a file system query.
 */
#include "diagnosis.h"

#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vccbs_host {

namespace fs = std::filesystem;

namespace {

fs::path programPath() {
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    // 0 means failure, and a result equal to the buffer size means the path was cut short; both
    // give an empty path instead of a wrong one.
    if (n == 0 || n >= buffer.size()) return fs::path();
    buffer.resize(n);
    return fs::path(buffer);
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

#if !defined(_WIN32)
bool isSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}
#endif

}  // namespace

fs::path defaultStoreModulePath() {
    const fs::path program = programPath();
    if (program.empty()) return fs::path();
#if defined(_WIN32)
    const char* file = "vccsdk.dll";
#else
    const char* file = "vccsdk.so";
#endif
    return program.parent_path() / "addons" / "vccsdk" / file;
}

bool fileExists(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string missingKeyStoreHint() {
#if defined(_WIN32)
    return std::string();
#else
    if (isSet("VCCBS_KEYSTORE") || isSet("HOME")) return std::string();
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string();
    return "crypt mode 1 has no key store folder: set VCCBS_KEYSTORE to a folder of your own "
           "(or XDG_DATA_HOME to an absolute path, or HOME)";
#endif
}

}  // namespace vccbs_host
