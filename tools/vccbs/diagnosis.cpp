#include "diagnosis.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include <vccbs/vccbs.h>

#if defined(_WIN32)
#include <windows.h>

#include <shlobj.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vccbs_host {

namespace fs = std::filesystem;

namespace {

const char* const kHandlerExports[] = {"createCCHandlerCallback", "deleteCCHandlerCallback"};

fs::path programPath() {
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return fs::path();
    buffer.resize(n);
    return fs::path(buffer);
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

std::string seconds(std::chrono::steady_clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

#if defined(_WIN32)
std::string utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The system's text for an error code, on one line.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return (message.empty() ? std::string("error") : utf8(message)) + " (error " + std::to_string(code) + ")";
}
#else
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
#endif

}  // namespace

bool fileExists(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

#if !defined(_WIN32)
namespace {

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
#endif

fs::path defaultStoreModulePath() {
    const fs::path program = programPath();
#if defined(_WIN32)
    if (program.empty()) return fs::path();
    return program.parent_path() / "addons" / "vccsdk" / "vccsdk.dll";
#else
    // The library's two places in its order: beside the program, then the one
    // installed with the library (<libdir>/vccbs/addons/vccsdk/).
    const fs::path beside = program.empty() ? fs::path() : program.parent_path() / "addons" / "vccsdk" / "vccsdk.so";
    if (fileExists(beside)) return beside;
    fs::path libraryFolder;
    dl_iterate_phdr(&findLibrary, &libraryFolder);
    const fs::path installed =
        libraryFolder.empty() ? fs::path() : libraryFolder / "vccbs" / "addons" / "vccsdk" / "vccsdk.so";
    return fileExists(installed) ? installed : beside;
#endif
}

std::string moduleLoadError(const fs::path& module) {
    // The library loads the module with these flags; a module it already holds
    // is only counted once more, never loaded a second time.
#if defined(_WIN32)
    HMODULE handle = LoadLibraryW(module.wstring().c_str());
    if (!handle) return systemMessage(GetLastError());
    for (const char* name : kHandlerExports)
        if (!GetProcAddress(handle, name)) return "it lacks the export " + std::string(name);
#else
    void* handle = ::dlopen(module.c_str(), RTLD_NOW);
    if (!handle) {
        const char* error = ::dlerror();
        return error ? error : "the loader gave no reason";
    }
    for (const char* name : kHandlerExports)
        if (!::dlsym(handle, name)) return "it lacks the export " + std::string(name);
#endif
    return std::string();
}

std::string missingKeyStoreHint() {
#if defined(_WIN32)
    return std::string();
#else
    if (!keyStoreFolder().empty()) return std::string();
    return "crypt mode 1 has no key store folder: set VCCBS_KEYSTORE to a folder of your own "
           "(or XDG_DATA_HOME to an absolute path, or HOME)";
#endif
}

std::string heldDeviceKeyLock() {
#if defined(_WIN32)
    wchar_t base[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
        return std::string();
    const std::wstring path = std::wstring(base) + L"\\vccbs\\devicekey.lock";
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    OVERLAPPED at = {};
    bool held = false;
    if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        UnlockFileEx(file, 0, 1, 0, &at);
    } else {
        held = GetLastError() == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(file);
    return held ? utf8(path) : std::string();
#else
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
#endif
}

bool storeFailed() {
    vccbs::IBasicService* s = vccbs::basicService();
    return !s || !s->handler(vccbs::BSReadOptions());
}

Findings observe(const FailedCommand& command) {
    Findings f;
    vccbs::IBasicService* s = vccbs::basicService();
    f.serviceOff = !s;
    f.storeFailed = !s || !s->handler(vccbs::BSReadOptions());
    if (f.storeFailed && !f.serviceOff) {
        const fs::path module = defaultStoreModulePath();
        f.modulePath = module.u8string();
        f.moduleExists = fileExists(module);
        if (f.moduleExists) f.moduleLoadError = moduleLoadError(module);
        return f;
    }
    if (command.deviceKey) f.keyStoreHint = missingKeyStoreHint();
    if (command.deviceKey && command.took >= kBusyFailure) f.deviceKeyLock = heldDeviceKeyLock();
    const char* endpoints = std::getenv("VCCSDK_ETCD_ENDPOINTS");
    f.etcdEndpoints = endpoints && *endpoints;
    return f;
}

std::string failureLine(const FailedCommand& command, const Findings& f) {
    if (f.serviceOff) return "the configuration service is switched off for this user";
    if (f.storeFailed) {
        if (!f.moduleExists)
            return "no store module: " +
                   (f.modulePath.empty() ? std::string("addons/vccsdk/ beside the program") : f.modulePath) +
                   " is missing, and no other was found";
        if (!f.moduleLoadError.empty())
            return "the store module " + f.modulePath + " could not be loaded: " + f.moduleLoadError;
        return "the store module is there (" + f.modulePath +
               "), but its store failed: it could not open its database, or its etcd settings were refused "
               "(the module's own message says why)";
    }
    if (!f.keyStoreHint.empty()) return f.keyStoreHint;
    const bool slow = command.took >= kBusyFailure;
    if (slow && !f.deviceKeyLock.empty())
        return "crypt mode 1 gave up waiting for the device-key lock " + f.deviceKeyLock +
               ", which another process held for the whole wait (" + seconds(command.took) + "); " +
               (command.writes ? "nothing was written" : "no value was read");
    if (!command.writes) return std::string();
    if (slow && f.etcdEndpoints)
        // On a cluster a slow failure is as likely an outage as a lock.
        return "the store did not answer for " + seconds(command.took) +
               " (an etcd cluster out of reach, or a lock held elsewhere: the module's own message says "
               "which); "
               "nothing was written";
    if (slow)
        return "the store stayed locked by another process for the whole busy timeout (" +
               seconds(command.took) + "); nothing was written";
    if (command.deviceKey)
        return "the write failed: the device-bound key could not be opened or made, or the module's store "
               "refused it";
    return "the module's store refused the write (the module's own message, if any, says why)";
}

void explainFailure(const FailedCommand& command) {
    const std::string line = failureLine(command, observe(command));
    if (!line.empty()) std::cerr << "vccbs: " << line << "\n";
}

}  // namespace vccbs_host
