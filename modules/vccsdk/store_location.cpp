#include "store_location.h"

#include "regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

// The library's walk, compiled into the module as well (CMakeLists.txt).
#include "platform/posix/folder_walk.h"
#endif

namespace vccsdk {
namespace {

namespace fs = std::filesystem;
#if !defined(_WIN32)
namespace posix = vccbs::platform::posix;
#endif

constexpr int kDefaultBusyTimeoutMs = 10000;
constexpr long kMaxBusyTimeoutMs = 3600000;

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

#if defined(_WIN32)
// The process environment itself (what CreateProcessW handed over, or what the
// host set since), not the C run time's copy.
std::wstring environmentVariable(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring v(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, &v[0], n);
    v.resize(got < n ? got : 0);
    return v;
}

std::string toUtf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string narrowVariable(const wchar_t* name) { return toUtf8(environmentVariable(name)); }

fs::path storePath() {
    const std::wstring named = environmentVariable(L"VCCSDK_STORE");
    if (!named.empty()) return fs::path(named);
    const std::wstring base = environmentVariable(L"LOCALAPPDATA");
    if (base.empty()) return fs::path();
    return fs::path(base) / L"vccsdk" / L"store.db";
}

std::string pathText(const fs::path& p) { return toUtf8(p.wstring()); }
// The longest path Windows takes (in UTF-16 units), with the \\?\ prefix.
constexpr std::size_t kMaxPathUnits = 32767;
std::size_t pathUnits(const fs::path& p) { return p.native().size(); }
const char* const kNoLocation = "no store location: set VCCSDK_STORE or LOCALAPPDATA";

bool openFolder(const fs::path& folder, const std::string& file, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec)) return true;
    error = "store " + quoted(file) + ": cannot create the folder " + quoted(pathText(folder)) + ": " +
            ec.message();
    return false;
}
bool checkFile(const std::string&, std::string&) { return true; }
void restrictCompanions(const std::string&) {}
#else
std::string environmentVariable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string narrowVariable(const char* name) { return environmentVariable(name); }

fs::path storePath() {
    const std::string named = environmentVariable("VCCSDK_STORE");
    if (!named.empty()) return fs::path(named);
    // A relative XDG_DATA_HOME is invalid (XDG Base Directory) and ignored, as
    // the key store ignores it: it would put the store under whatever folder the
    // host happens to run in.
    std::string base = environmentVariable("XDG_DATA_HOME");
    if (base.empty() || base[0] != '/') {
        const std::string home = environmentVariable("HOME");
        if (home.empty()) return fs::path();
        base = home + "/.local/share";
    }
    return fs::path(base) / "vccsdk" / "store.db";
}

std::string pathText(const fs::path& p) { return p.string(); }
constexpr std::size_t kMaxPathUnits = PATH_MAX;
std::size_t pathUnits(const fs::path& p) { return p.native().size(); }
const char* const kNoLocation = "no store location: set VCCSDK_STORE, XDG_DATA_HOME or HOME";

// The folder that holds the database: this user's, and written by nobody else.
// Another user who could write here could replace the database or plant its
// -wal file; one who owns it could change its mode at will.
bool acceptFolder(const struct stat& st, const std::string& folder, const std::string& file,
                  std::string& error) {
    if (st.st_uid != ::geteuid()) {
        error = "store " + quoted(file) + ": refused: the folder " + quoted(folder) +
                " belongs to another user (uid " + std::to_string(st.st_uid) + "; this process runs as uid " +
                std::to_string(::geteuid()) + ")";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = "store " + quoted(file) + ": refused: other users may write the folder " + quoted(folder) +
                " (mode " + posix::modeText(st.st_mode) +
                "); make it writable by its owner alone (chmod go-w)";
        return false;
    }
    return true;
}

// Walks the folder's path from the root (or the working folder) one component
// at a time, making what is missing (0700), and follows a link on the way only
// when no other user can have made or changed it (platform/posix/folder_walk.h,
// the walk the library's key store takes); then checks the folder reached.
bool openFolder(const fs::path& folder, const std::string& file, std::string& error) {
    const std::string p = folder.string();
    posix::WalkOptions options;
    options.create = true;
    options.folder = true;
    const posix::WalkResult r = posix::walkPath(p, options);
    if (r.outcome != posix::Walked::opened) {
        error = "store " + quoted(file) +
                (r.outcome == posix::Walked::refused ? ": refused: " : ": cannot use the folder: ") + r.why;
        return false;
    }
    ::close(r.fd);
    return acceptFolder(r.status, p, file, error);
}

// SQLite would wait forever reading a FIFO in the database's place; a folder
// there is left to SQLite, which says it cannot open it.
bool checkFile(const std::string& file, std::string& error) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    error = "store " + quoted(file) + ": refused: not a regular file (a FIFO, socket or device)";
    return false;
}

// Narrows the existing -wal and -shm files of this user to 0600 before the store
// opens them. The store's VFS does the same at each open (store_vfs.h), but
// SQLite opens -shm once per process: a connection of the host's own may have
// opened it already.
void restrictCompanions(const std::string& file) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = file + suffix;
        const int fd = ::open(companion.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;  // missing, a link, ...: the store's own open says so
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0177))
            ::fchmod(fd, st.st_mode & 0600);
        ::close(fd);
    }
}
#endif

}  // namespace

bool prepareStoreFile(std::string& file, std::string& error, bool mirror, bool existing) {
    fs::path p = storePath();
    if (p.empty()) {
        error = kNoLocation;
        return false;
    }
    // No system call takes a longer path, and the line that names it would be as
    // long: refused before any folder is made.
    if (pathUnits(p) + std::strlen("/store-etcd-mirror.db") >= kMaxPathUnits) {
        error = "the store path of " + std::to_string(pathUnits(p)) + " characters is too long: refused";
        return false;
    }
    std::error_code ec;
    // A folder: an existing one, any path that ends with a separator, or one whose
    // last part is "." or ".." (made when missing).
    if (!p.has_filename() || p.filename() == "." || p.filename() == ".." || fs::is_directory(p, ec))
        p /= "store.db";
    if (mirror) p.replace_filename(p.stem().string() + "-etcd-mirror" + p.extension().string());
    file = pathText(p);
    if (existing && !fs::exists(p, ec)) {
        error.clear();
        return false;
    }
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!openFolder(folder, file, error) || !checkFile(file, error)) return false;
    restrictCompanions(file);
    return true;
}

namespace {

// A settings file, not a data file: what lies past this is not read.
constexpr std::size_t kMaxConfBytes = std::size_t{1} << 20;

ConfRead confOutcome(FileRead read) {
    switch (read) {
        case FileRead::kRead:
            return ConfRead::kRead;
        case FileRead::kNotRegular:
            return ConfRead::kNotRegular;
        case FileRead::kUnreadable:
            return ConfRead::kUnreadable;
        case FileRead::kMissing:
            break;
    }
    return ConfRead::kNone;
}

}  // namespace

int busyTimeoutMs() {
#if defined(_WIN32)
    const std::string text = narrowVariable(L"VCCSDK_BUSY_TIMEOUT_MS");
#else
    const std::string text = narrowVariable("VCCSDK_BUSY_TIMEOUT_MS");
#endif
    if (text.empty()) return kDefaultBusyTimeoutMs;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > kMaxBusyTimeoutMs) return -1;
    return static_cast<int>(v);
}

#if defined(_WIN32)
std::string environmentSetting(const char* name) {
    return narrowVariable(std::wstring(name, name + std::strlen(name)).c_str());
}

std::string userName() { return narrowVariable(L"USERNAME"); }

ConfRead readModuleConf(std::string& text, bool& openToOthers) {
    openToOthers = false;
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&readModuleConf), &self))
        return ConfRead::kNone;
    std::wstring name(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, &name[0], static_cast<DWORD>(name.size()));
    if (n == 0 || n >= name.size()) return ConfRead::kNone;
    name.resize(n);
    return confOutcome(readRegularFile(pathText(fs::path(name).parent_path() / L"vccsdk.conf"), kMaxConfBytes,
                                       text, openToOthers));
}
#else
std::string environmentSetting(const char* name) { return environmentVariable(name); }

std::string userName() {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[16384];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return environmentVariable("USER");
}

std::string moduleFolder() {
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || !info.dli_fname) return std::string();
    const std::string self = info.dli_fname;
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

ConfRead readModuleConf(std::string& text, bool& openToOthers) {
    openToOthers = false;
    const std::string folder = moduleFolder();
    if (folder.empty()) return ConfRead::kNone;
    return confOutcome(readRegularFile(folder + "vccsdk.conf", kMaxConfBytes, text, openToOthers));
}
#endif

}  // namespace vccsdk
