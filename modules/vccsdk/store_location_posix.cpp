// The store's location on POSIX (store_location_platform.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

// The library's walk, compiled into the module as well (CMakeLists.txt).
#include "platform/posix/folder_walk.h"
#include "store_location_platform.h"

namespace vccsdk {

namespace fs = std::filesystem;
namespace posix = vccbs::platform::posix;
using detail::quoted;

namespace {

std::string environmentVariable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

fs::path detail::storePath() {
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

std::string detail::pathText(const fs::path& p) { return p.string(); }
const std::size_t detail::kMaxPathUnits = PATH_MAX;
const char* const detail::kNoLocation = "no store location: set VCCSDK_STORE, XDG_DATA_HOME or HOME";

namespace {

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
}  // namespace

bool detail::openFolder(const fs::path& folder, const std::string& file, std::string& error) {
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
bool detail::checkFile(const std::string& file, std::string& error) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    error = "store " + quoted(file) + ": refused: not a regular file (a FIFO, socket or device)";
    return false;
}

// Narrows the existing -wal and -shm files of this user to 0600 before the store
// opens them. The store's VFS does the same at each open (store_vfs.h), but
// SQLite opens -shm once per process: a connection of the host's own may have
// opened it already.
void detail::restrictCompanions(const std::string& file) {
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
    return detail::confOutcome(
        readRegularFile(folder + "vccsdk.conf", detail::kMaxConfBytes, text, openToOthers));
}
}  // namespace vccsdk
