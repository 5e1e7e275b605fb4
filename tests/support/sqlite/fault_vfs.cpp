/*
 * Wraps SQLite's default VFS in a shim that counts opens, writes, syncs and lock requests and can
 * make a chosen one fail. install() registers the shim as the new default, so connections opened
 * later without naming a VFS pass through it. A counted call first asks onCall(): SQLITE_OK
 * forwards it to the real VFS, any other code is returned to SQLite without reaching the real
 * file. arm() sets the fault, which ends after one failure or, if persistent, at disarm().
 * Counters and fault are shared by all connections of the process.
 */
#include "fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace vccbs_test {
namespace fault_vfs {
namespace {

const char kName[] = "vccbs-fault-vfs";

// The VFS wrapped; its methods get the real VFS object, whose pAppData they use.
sqlite3_vfs* g_real = nullptr;
// SQLite keeps pointers to this object and its name after registration, so both need static
// storage.
sqlite3_vfs g_shim;
std::once_flag g_installOnce;
// Written inside call_once and read after it, which already orders the two; no atomic is needed.
bool g_installed = false;

// Indexed by the value of Call. Relaxed order is enough, as the totals guard no other data.
std::atomic<long> g_counts[kCallKinds];

// The armed fault. g_armed is the fast path: nothing else is looked at without it.
std::atomic<bool> g_armed{false};
// Guards the settings below, and makes the countdown and the failure one step when several threads
// call SQLite.
std::mutex g_faultMutex;
Call g_faultCall = Call::Write;
long g_faultRemaining = 0;  // calls to let through before the failing one
int g_faultCode = SQLITE_OK;
bool g_faultPersistent = false;
// Failures delivered since the last arm().
std::atomic<long> g_fired{0};

// Counts a call; answers the code to fail it with, or SQLITE_OK to let it through.
int onCall(Call call) {
    // Counted before the fault is looked at, so calls that are made to fail are in the total too.
    g_counts[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed);
    if (!g_armed.load(std::memory_order_acquire)) return SQLITE_OK;
    std::lock_guard<std::mutex> lock(g_faultMutex);
    // Checked again under the lock: another thread may have used up a one-time fault or disarmed
    // it since the fast check.
    if (!g_armed.load(std::memory_order_relaxed) || g_faultCall != call) return SQLITE_OK;
    // Only calls of the armed kind count down. Armed for the 3rd write, this starts at 2: writes
    // one and two pass, the third finds 0 and fails.
    if (g_faultRemaining > 0) {
        --g_faultRemaining;
        return SQLITE_OK;
    }
    // A persistent fault stays armed with the countdown at 0, so later calls of that kind fail as
    // well.
    if (!g_faultPersistent) g_armed.store(false, std::memory_order_release);
    g_fired.fetch_add(1, std::memory_order_relaxed);
    return g_faultCode;
}

// The shim's file: its own header, then the real VFS's file object.
struct ShimFile {
    // Must stay the first member: SQLite handles the file as an sqlite3_file pointer, and realOf()
    // casts it back to ShimFile.
    sqlite3_file base;
    // Points just behind this header, into the same block that SQLite allocates, so it is not
    // freed separately.
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }
const sqlite3_io_methods* realMethods(sqlite3_file* f) { return realOf(f)->pMethods; }

// Clearing pMethods marks the file as closed for SQLite, whatever the real close returned.
int shimClose(sqlite3_file* f) {
    const int rc = realMethods(f)->xClose(realOf(f));
    f->pMethods = nullptr;
    return rc;
}
// Reads are forwarded without being counted and cannot be made to fail.
int shimRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return realMethods(f)->xRead(realOf(f), buffer, amount, offset);
}
// A fault returns before the real write, so the file keeps its old content; partial writes are not
// simulated.
int shimWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    const int rc = onCall(Call::Write);
    if (rc != SQLITE_OK) return rc;
    return realMethods(f)->xWrite(realOf(f), buffer, amount, offset);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) { return realMethods(f)->xTruncate(realOf(f), size); }
int shimSync(sqlite3_file* f, int flags) {
    const int rc = onCall(Call::Sync);
    if (rc != SQLITE_OK) return rc;
    return realMethods(f)->xSync(realOf(f), flags);
}
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) { return realMethods(f)->xFileSize(realOf(f), size); }
// SQLite raises a lock in steps, such as shared, then reserved, then exclusive, so one transaction
// can make several Lock calls. Keep this in mind when choosing which call to fail.
int shimLock(sqlite3_file* f, int level) {
    const int rc = onCall(Call::Lock);
    if (rc != SQLITE_OK) return rc;
    return realMethods(f)->xLock(realOf(f), level);
}
int shimUnlock(sqlite3_file* f, int level) { return realMethods(f)->xUnlock(realOf(f), level); }
int shimCheckReservedLock(sqlite3_file* f, int* out) {
    return realMethods(f)->xCheckReservedLock(realOf(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
    return realMethods(f)->xFileControl(realOf(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) { return realMethods(f)->xSectorSize(realOf(f)); }
int shimDeviceCharacteristics(sqlite3_file* f) { return realMethods(f)->xDeviceCharacteristics(realOf(f)); }
int shimShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return realMethods(f)->xShmMap(realOf(f), page, size, extend, out);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
    // Only taking a lock can fail; releasing one always goes through.
    if (flags & SQLITE_SHM_LOCK) {
        // Shared-memory locks of WAL mode use the same counter and fault as the file locks of
        // shimLock().
        const int rc = onCall(Call::Lock);
        if (rc != SQLITE_OK) return rc;
    }
    return realMethods(f)->xShmLock(realOf(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) { realMethods(f)->xShmBarrier(realOf(f)); }
int shimShmUnmap(sqlite3_file* f, int deleteFlag) { return realMethods(f)->xShmUnmap(realOf(f), deleteFlag); }
// The pointer handed out belongs to the real file's memory mapping and goes back to it through
// shimUnfetch().
int shimFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return realMethods(f)->xFetch(realOf(f), offset, amount, out);
}
int shimUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    return realMethods(f)->xUnfetch(realOf(f), offset, p);
}

// Version 1 for files whose real methods lack shared memory (journals), version 3
// otherwise, so SQLite sees the same abilities through the shim as without it.
sqlite3_io_methods makeMethods(int version) {
    // Zeroed first, so that methods beyond the chosen version stay null.
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = shimClose;
    m.xRead = shimRead;
    m.xWrite = shimWrite;
    m.xTruncate = shimTruncate;
    m.xSync = shimSync;
    m.xFileSize = shimFileSize;
    m.xLock = shimLock;
    m.xUnlock = shimUnlock;
    m.xCheckReservedLock = shimCheckReservedLock;
    m.xFileControl = shimFileControl;
    m.xSectorSize = shimSectorSize;
    m.xDeviceCharacteristics = shimDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = shimShmMap;
        m.xShmLock = shimShmLock;
        m.xShmBarrier = shimShmBarrier;
        m.xShmUnmap = shimShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = shimFetch;
        m.xUnfetch = shimUnfetch;
    }
    return m;
}
// Open files point to these tables, so they must outlive every connection; hence three constant
// tables rather than one built per file.
const sqlite3_io_methods g_methods1 = makeMethods(1);
const sqlite3_io_methods g_methods2 = makeMethods(2);
const sqlite3_io_methods g_methods3 = makeMethods(3);

// Looks at the method pointer as well as the version: a version 3 table without xFetch gets the
// version 2 shim if it has xShmMap, else version 1. Null, left by a failed open, stays null.
const sqlite3_io_methods* methodsLike(const sqlite3_io_methods* real) {
    if (!real) return nullptr;
    if (real->iVersion >= 3 && real->xFetch) return &g_methods3;
    if (real->iVersion >= 2 && real->xShmMap) return &g_methods2;
    return &g_methods1;
}

// pMethods is cleared before the fault check, so an open that is made to fail leaves nothing for
// SQLite to close.
int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    ShimFile* f = reinterpret_cast<ShimFile*>(file);
    f->base.pMethods = nullptr;
    // The real file object starts right after the header; installOnce() enlarges szOsFile to make
    // room for it.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    const int fault = onCall(Call::Open);
    if (fault != SQLITE_OK) return fault;
    const int rc = g_real->xOpen(g_real, name, f->real, flags, outFlags);
    // SQLite calls xClose after a failed open whenever pMethods is set.
    f->base.pMethods = methodsLike(f->real->pMethods);
    return rc;
}

// This and the other VFS calls below bypass onCall(): deleting a journal, for example, is neither
// counted nor made to fail.
int shimDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_real->xDelete(g_real, name, syncDir); }
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_real->xFullPathname(g_real, name, size, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void shimDlError(sqlite3_vfs*, int size, char* out) { g_real->xDlError(g_real, size, out); }
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_real->xDlSym(g_real, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int shimRandomness(sqlite3_vfs*, int size, char* out) { return g_real->xRandomness(g_real, size, out); }
int shimSleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int shimCurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int shimGetLastError(sqlite3_vfs*, int size, char* out) {
    // A VFS may leave this method out, so null is checked and answered with 0.
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, size, out) : 0;
}
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

void installOnce() {
    // Must come before the registration below: once the shim is the default, this lookup would
    // return the shim and its calls would forward to themselves.
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real) return;
    g_shim = sqlite3_vfs{};
    // Version 2 at most: the system-call overrides of version 3 stay the real VFS's.
    g_shim.iVersion = g_real->iVersion < 2 ? g_real->iVersion : 2;
    // SQLite allocates this many bytes per file. With a 16-byte header and a real size of 120, it
    // reserves 136.
    g_shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
    g_shim.mxPathname = g_real->mxPathname;
    g_shim.zName = kName;
    g_shim.xOpen = shimOpen;
    g_shim.xDelete = shimDelete;
    g_shim.xAccess = shimAccess;
    g_shim.xFullPathname = shimFullPathname;
    g_shim.xDlOpen = shimDlOpen;
    g_shim.xDlError = shimDlError;
    g_shim.xDlSym = shimDlSym;
    g_shim.xDlClose = shimDlClose;
    g_shim.xRandomness = shimRandomness;
    g_shim.xSleep = shimSleep;
    g_shim.xCurrentTime = shimCurrentTime;
    g_shim.xGetLastError = shimGetLastError;
    // The method belongs to version 2, so it is offered only when the real VFS has it to forward
    // to.
    if (g_shim.iVersion >= 2) g_shim.xCurrentTimeInt64 = shimCurrentTimeInt64;
    // The 1 makes the shim the default VFS.
    g_installed = sqlite3_vfs_register(&g_shim, 1) == SQLITE_OK;
}

}  // namespace

// The "?" is reached only by a value outside the listed kinds.
const char* callName(Call call) {
    switch (call) {
        case Call::Open:
            return "open";
        case Call::Write:
            return "write";
        case Call::Sync:
            return "sync";
        case Call::Lock:
            return "lock";
    }
    return "?";
}

// May be called repeatedly and from several threads; the work happens once. A failed attempt is
// remembered, not retried.
bool install() {
    std::call_once(g_installOnce, installOnce);
    return g_installed;
}

long count(Call call) { return g_counts[static_cast<int>(call)].load(std::memory_order_relaxed); }

// Clears the call totals only; an armed fault, its countdown and fired() are left alone.
void reset() {
    for (std::atomic<long>& c : g_counts) c.store(0, std::memory_order_relaxed);
}

// `k` counts from 1 and from this moment, not from the last reset(): 1 or less fails the next call
// of that kind. An earlier fault is replaced and fired() restarts at 0.
void arm(Call call, long k, int code, bool persistent) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faultCall = call;
    g_faultRemaining = k > 1 ? k - 1 : 0;
    g_faultCode = code;
    g_faultPersistent = persistent;
    g_fired.store(0, std::memory_order_relaxed);
    // Set last, so that a thread seeing the flag finds the settings complete.
    g_armed.store(true, std::memory_order_release);
}

// Taking the lock waits for a call that is just deciding, so none fails after this returns.
// fired() keeps its value for checking afterwards.
void disarm() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_armed.store(false, std::memory_order_release);
}

// For a one-time fault this is 0 or 1, which tells whether the chosen call was reached at all.
long fired() { return g_fired.load(std::memory_order_relaxed); }

const char* vfsName() { return kName; }

}  // namespace fault_vfs
}  // namespace vccbs_test
