// The store's VFS on POSIX systems; what it checks and why: store_vfs.h.
#include "store_vfs.h"

#include <sqlite3.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace vccsdk {
namespace {

// ---- The checked open ------------------------------------------------------

typedef int (*OpenCall)(const char*, int, int);

// The unix VFS's open before ours was installed (libc's open, or another
// module's check: each copy of this module in a process installs its own, and
// calls the one it found).
OpenCall g_nextOpen = nullptr;

// What this thread is opening while it is inside one of the wrapper's opens.
enum class Mark { kNone, kDatabase, kCompanion };
thread_local Mark t_mark = Mark::kNone;
// Plain characters, not a std::string: a thread-local with a destructor in a
// module loaded at run time registers that destructor for every thread that
// touches it.
constexpr std::size_t kRefusalRoom = 1024;
thread_local char t_refusal[kRefusalRoom];

const char kDatabaseHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string quoted(const char* path) { return "\"" + std::string(path) + "\""; }

// A main database file that is empty (new) or begins with SQLite's header: one
// known to be a store, whose mode may be narrowed.
bool isDatabaseOrEmpty(int fd, const struct stat& st) {
    if (st.st_size == 0) return true;
    char head[sizeof kDatabaseHeader];
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kDatabaseHeader, sizeof head) == 0;
}

int refuse(int fd, std::string reason) {
    if (fd >= 0) ::close(fd);
    std::snprintf(t_refusal, sizeof t_refusal, "%s", reason.c_str());
    errno = EACCES;
    return -1;
}

// The open of a marked thread: the file itself, never a link; a regular file of
// this user, narrowed to the owner's bits. Files it creates get no bits for
// group or others from the start.
int checkedOpen(const char* path, int flags, int mode) {
    const Mark mark = t_mark;
    if (mark == Mark::kNone) return g_nextOpen(path, flags, mode);
    const int fd = g_nextOpen(path, flags | O_NOFOLLOW | O_NONBLOCK, mode & 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return refuse(-1, quoted(path) + " is a symbolic link, not a file of the store");
        errno = error;
        return -1;  // missing, no access, ...: SQLite's own message says it
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        return refuse(fd, "cannot check " + quoted(path) + ": " + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode))
        return refuse(fd, quoted(path) + " is not a regular file (a FIFO, socket, device or folder)");
    if (st.st_uid != ::geteuid())
        return refuse(fd, quoted(path) + " belongs to another user (uid " + std::to_string(st.st_uid) +
                              "; this process runs as uid " + std::to_string(::geteuid()) +
                              "): remove it, or give it to this user");
    // A database file that holds something else is not known to be the store:
    // its mode stays, and SQLite says that it is no database.
    if ((st.st_mode & 0177) && (mark == Mark::kCompanion || isDatabaseOrEmpty(fd, st))) {
        const mode_t narrowed = st.st_mode & 0600;
        if (::fchmod(fd, narrowed) != 0) {
            const int error = errno;
            return refuse(fd, quoted(path) + " is open to other users (mode " + octal(st.st_mode) +
                                  ") and cannot be narrowed: " + std::strerror(error));
        }
    }
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

// Marks this thread for the length of one of the wrapper's opens.
class Marked {
public:
    explicit Marked(Mark mark) : m_before(t_mark) { t_mark = mark; }
    ~Marked() { t_mark = m_before; }
    Marked(const Marked&) = delete;
    Marked& operator=(const Marked&) = delete;

private:
    Mark m_before;
};

// ---- The wrapper VFS, in the manner of tests/support/sqlite/fault_vfs.cpp ----

// One wrapper per VFS that was the default when a store opened; never freed
// (SQLite keeps the registration).
struct Wrapper {
    sqlite3_vfs vfs;
    sqlite3_vfs* real;
    char name[40];
};
constexpr int kMaxWrappers = 8;
Wrapper g_wrappers[kMaxWrappers];
int g_wrapperCount = 0;
std::mutex g_wrapperMutex;

sqlite3_vfs* realOf(sqlite3_vfs* vfs) { return static_cast<Wrapper*>(vfs->pAppData)->real; }

struct WrappedFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* realFile(sqlite3_file* f) { return reinterpret_cast<WrappedFile*>(f)->real; }
const sqlite3_io_methods* realMethods(sqlite3_file* f) { return realFile(f)->pMethods; }

int fileClose(sqlite3_file* f) {
    const int rc = realMethods(f)->xClose(realFile(f));
    f->pMethods = nullptr;
    return rc;
}
int fileRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return realMethods(f)->xRead(realFile(f), buffer, amount, offset);
}
int fileWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    return realMethods(f)->xWrite(realFile(f), buffer, amount, offset);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) { return realMethods(f)->xTruncate(realFile(f), size); }
int fileSync(sqlite3_file* f, int flags) { return realMethods(f)->xSync(realFile(f), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return realMethods(f)->xFileSize(realFile(f), size); }
int fileLock(sqlite3_file* f, int level) { return realMethods(f)->xLock(realFile(f), level); }
int fileUnlock(sqlite3_file* f, int level) { return realMethods(f)->xUnlock(realFile(f), level); }
int fileCheckReservedLock(sqlite3_file* f, int* out) {
    return realMethods(f)->xCheckReservedLock(realFile(f), out);
}
int fileControl(sqlite3_file* f, int op, void* arg) {
    return realMethods(f)->xFileControl(realFile(f), op, arg);
}
int fileSectorSize(sqlite3_file* f) { return realMethods(f)->xSectorSize(realFile(f)); }
int fileDeviceCharacteristics(sqlite3_file* f) { return realMethods(f)->xDeviceCharacteristics(realFile(f)); }
int fileShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    // The first map of a database opens its -shm file.
    Marked marked(Mark::kCompanion);
    return realMethods(f)->xShmMap(realFile(f), page, size, extend, out);
}
int fileShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realMethods(f)->xShmLock(realFile(f), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* f) { realMethods(f)->xShmBarrier(realFile(f)); }
int fileShmUnmap(sqlite3_file* f, int deleteFlag) {
    return realMethods(f)->xShmUnmap(realFile(f), deleteFlag);
}
int fileFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return realMethods(f)->xFetch(realFile(f), offset, amount, out);
}
int fileUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    return realMethods(f)->xUnfetch(realFile(f), offset, p);
}

// Version 1 for files whose real methods lack shared memory (journals), 2 or 3
// otherwise, so that SQLite sees through the wrapper what it would see without.
sqlite3_io_methods makeMethods(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = fileClose;
    m.xRead = fileRead;
    m.xWrite = fileWrite;
    m.xTruncate = fileTruncate;
    m.xSync = fileSync;
    m.xFileSize = fileSize;
    m.xLock = fileLock;
    m.xUnlock = fileUnlock;
    m.xCheckReservedLock = fileCheckReservedLock;
    m.xFileControl = fileControl;
    m.xSectorSize = fileSectorSize;
    m.xDeviceCharacteristics = fileDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = fileShmMap;
        m.xShmLock = fileShmLock;
        m.xShmBarrier = fileShmBarrier;
        m.xShmUnmap = fileShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = fileFetch;
        m.xUnfetch = fileUnfetch;
    }
    return m;
}
const sqlite3_io_methods g_methods1 = makeMethods(1);
const sqlite3_io_methods g_methods2 = makeMethods(2);
const sqlite3_io_methods g_methods3 = makeMethods(3);

const sqlite3_io_methods* methodsLike(const sqlite3_io_methods* real) {
    if (!real) return nullptr;
    if (real->iVersion >= 3 && real->xFetch) return &g_methods3;
    if (real->iVersion >= 2 && real->xShmMap) return &g_methods2;
    return &g_methods1;
}

constexpr int kStoreFiles =
    SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL;

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    WrappedFile* f = reinterpret_cast<WrappedFile*>(file);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    sqlite3_vfs* real = realOf(vfs);
    // Nameless files are SQLite's own temporary files, made with O_EXCL.
    const Mark mark = !name || !(flags & kStoreFiles) ? Mark::kNone
                      : (flags & SQLITE_OPEN_MAIN_DB) ? Mark::kDatabase
                                                      : Mark::kCompanion;
    int rc;
    {
        Marked marked(mark);
        rc = real->xOpen(real, name, f->real, flags, outFlags);
    }
    // SQLite calls xClose after a failed open whenever pMethods is set.
    f->base.pMethods = methodsLike(f->real->pMethods);
    return rc;
}

int vfsDelete(sqlite3_vfs* v, const char* name, int syncDir) {
    return realOf(v)->xDelete(realOf(v), name, syncDir);
}
int vfsAccess(sqlite3_vfs* v, const char* name, int flags, int* out) {
    return realOf(v)->xAccess(realOf(v), name, flags, out);
}
// SQLite opens a database by its full name, with the links on the way resolved
// (SQLITE_OK_SYMLINK says that there were some): a database file that is itself
// a link is refused here, before its target could be opened. Links among the
// folders above are the folders' matter (store_location.h).
int vfsFullPathname(sqlite3_vfs* v, const char* name, int size, char* out) {
    const int rc = realOf(v)->xFullPathname(realOf(v), name, size, out);
    struct stat st;
    if (rc == SQLITE_OK_SYMLINK && ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        refuse(-1, quoted(name) + " is a symbolic link, not a file of the store");
        return SQLITE_CANTOPEN;
    }
    return rc;
}
void* vfsDlOpen(sqlite3_vfs* v, const char* name) { return realOf(v)->xDlOpen(realOf(v), name); }
void vfsDlError(sqlite3_vfs* v, int size, char* out) { realOf(v)->xDlError(realOf(v), size, out); }
void (*vfsDlSym(sqlite3_vfs* v, void* handle, const char* symbol))(void) {
    return realOf(v)->xDlSym(realOf(v), handle, symbol);
}
void vfsDlClose(sqlite3_vfs* v, void* handle) { realOf(v)->xDlClose(realOf(v), handle); }
int vfsRandomness(sqlite3_vfs* v, int size, char* out) {
    return realOf(v)->xRandomness(realOf(v), size, out);
}
int vfsSleep(sqlite3_vfs* v, int micros) { return realOf(v)->xSleep(realOf(v), micros); }
int vfsCurrentTime(sqlite3_vfs* v, double* out) { return realOf(v)->xCurrentTime(realOf(v), out); }
int vfsGetLastError(sqlite3_vfs* v, int size, char* out) {
    return realOf(v)->xGetLastError ? realOf(v)->xGetLastError(realOf(v), size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) {
    return realOf(v)->xCurrentTimeInt64(realOf(v), out);
}

bool isWrapper(const sqlite3_vfs* vfs) {
    for (int i = 0; i < g_wrapperCount; ++i)
        if (&g_wrappers[i].vfs == vfs) return true;
    return false;
}

// Installs the checked open in SQLite's unix VFS, once per copy of the module.
bool installCheckedOpen(std::string& error) {
    if (g_nextOpen) return true;
    sqlite3_vfs* unixVfs = sqlite3_vfs_find("unix");
    if (!unixVfs || unixVfs->iVersion < 3 || !unixVfs->xGetSystemCall || !unixVfs->xSetSystemCall) {
        error =
            "this SQLite library has no unix VFS whose open can be replaced, so the store's files cannot "
            "be opened safely";
        return false;
    }
    const OpenCall current = reinterpret_cast<OpenCall>(unixVfs->xGetSystemCall(unixVfs, "open"));
    if (!current) {
        error =
            "this SQLite library does not say how it opens files, so the store's files cannot be opened "
            "safely";
        return false;
    }
    g_nextOpen = current;
    if (unixVfs->xSetSystemCall(unixVfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&checkedOpen)) !=
        SQLITE_OK) {
        g_nextOpen = nullptr;
        error = "this SQLite library refused the module's open, so the store's files cannot be opened safely";
        return false;
    }
    return true;
}

Wrapper* wrapperFor(sqlite3_vfs* real, std::string& error) {
    for (int i = 0; i < g_wrapperCount; ++i)
        if (g_wrappers[i].real == real) return &g_wrappers[i];
    if (g_wrapperCount == kMaxWrappers) {
        error = "too many default SQLite VFSes in this process";
        return nullptr;
    }
    Wrapper& w = g_wrappers[g_wrapperCount];
    w.real = real;
    std::snprintf(w.name, sizeof w.name, "vccsdk-store-%d", g_wrapperCount);
    sqlite3_vfs& v = w.vfs;
    v = sqlite3_vfs{};
    // Version 2 at most: the system-call replacements of version 3 stay the real VFS's.
    v.iVersion = real->iVersion < 2 ? real->iVersion : 2;
    v.szOsFile = static_cast<int>(sizeof(WrappedFile)) + real->szOsFile;
    v.mxPathname = real->mxPathname;
    v.zName = w.name;
    v.pAppData = &w;
    v.xOpen = vfsOpen;
    v.xDelete = vfsDelete;
    v.xAccess = vfsAccess;
    v.xFullPathname = vfsFullPathname;
    v.xDlOpen = vfsDlOpen;
    v.xDlError = vfsDlError;
    v.xDlSym = vfsDlSym;
    v.xDlClose = vfsDlClose;
    v.xRandomness = vfsRandomness;
    v.xSleep = vfsSleep;
    v.xCurrentTime = vfsCurrentTime;
    v.xGetLastError = vfsGetLastError;
    if (v.iVersion >= 2) v.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) {
        error = "SQLite refused to register the store's VFS";
        return nullptr;
    }
    ++g_wrapperCount;
    return &w;
}

}  // namespace

const char* storeVfsName(std::string& error) {
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    if (!installCheckedOpen(error)) return nullptr;
    sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
    if (!current) {
        error = "SQLite has no default VFS";
        return nullptr;
    }
    if (isWrapper(current)) return current->zName;
    Wrapper* w = wrapperFor(current, error);
    return w ? w->name : nullptr;
}

std::string takeStoreFileRefusal() {
    std::string refusal(t_refusal);
    t_refusal[0] = '\0';
    return refusal;
}

}  // namespace vccsdk
