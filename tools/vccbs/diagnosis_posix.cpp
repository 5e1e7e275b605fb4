// The host's diagnosis checks on Linux: the store module's place (beside the
// program, else installed with the library), its load with dlopen, the key store
// folder of crypt mode 1 and its device-key lock (flock).
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "diagnosis.h"
#include "diagnosis_platform.h"

namespace vccbs_host {

namespace fs = std::filesystem;

namespace {

fs::path programPath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

bool isSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

std::string variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The library's key store folder (src/platform/posix/key_folder.cpp).
std::string keyStoreFolder() {
    std::string folder = variable("VCCBS_KEYSTORE");
    if (folder.empty()) {
        const std::string data = variable("XDG_DATA_HOME");
        if (!data.empty() && data[0] == '/')
            folder = data + "/vccbs/keys";
        else if (isSet("HOME"))
            folder = variable("HOME") + "/.local/share/vccbs/keys";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The folder of the loaded libvccbs.so, links resolved, as the library finds its
// own file; empty when it is not among the loaded objects.
int findLibrary(struct dl_phdr_info* info, size_t, void* out) {
    const char* name = info->dlpi_name;
    if (!name || !*name) return 0;
    const fs::path path(name);
    if (path.filename().string().rfind("libvccbs.so", 0) != 0) return 0;
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return 0;
    *static_cast<fs::path*>(out) = resolved.parent_path();
    return 1;
}

}  // namespace

fs::path defaultStoreModulePath() {
    const fs::path program = programPath();
    // The library's two places in its order: beside the program, then the one
    // installed with the library (<libdir>/vccbs/addons/vccsdk/).
    const fs::path beside = program.empty() ? fs::path() : program.parent_path() / "addons" / "vccsdk" / "vccsdk.so";
    if (fileExists(beside)) return beside;
    fs::path libraryFolder;
    dl_iterate_phdr(&findLibrary, &libraryFolder);
    const fs::path installed =
        libraryFolder.empty() ? fs::path() : libraryFolder / "vccbs" / "addons" / "vccsdk" / "vccsdk.so";
    return fileExists(installed) ? installed : beside;
}

std::string moduleLoadError(const fs::path& module) {
    // The library loads the module with these flags; a module it already holds
    // is only counted once more, never loaded a second time.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW);
    if (!handle) {
        const char* error = ::dlerror();
        return error ? error : "the loader gave no reason";
    }
    for (const char* name : detail::kHandlerExports)
        if (!::dlsym(handle, name)) return "it lacks the export " + std::string(name);
    return std::string();
}

std::string missingKeyStoreHint() {
    if (!keyStoreFolder().empty()) return std::string();
    return "crypt mode 1 has no key store folder: set VCCBS_KEYSTORE to a folder of your own "
           "(or XDG_DATA_HOME to an absolute path, or HOME)";
}

std::string heldDeviceKeyLock() {
    const std::string folder = keyStoreFolder();
    if (folder.empty()) return std::string();
    const std::string path = folder + "/devicekey.lock";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::string();
    struct stat st;
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            held = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held ? path : std::string();
}

}  // namespace vccbs_host
