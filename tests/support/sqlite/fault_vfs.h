// A wrapping SQLite VFS for tests and benchmarks: it forwards every call to the
// VFS that was the default when it was installed, counts the calls that matter
// for durability and failure (open, write, sync, lock), and fails one of them on
// cue, in the manner of SQLite's own test_vfs.c.
//
// install() registers the shim as the process's default VFS, so every connection
// opened afterwards without a VFS name goes through it: the test's own and, on
// Linux, those of the reference store module, which shares the system's SQLite
// library with the test. (Under Windows the module carries SQLite inside itself;
// a shim registered by a test never sees its calls, so users of this shim are
// Linux's.)
//
// Counting and faults are process-wide and thread-safe. Counts cover every file
// of every connection; reset() starts a new measurement.
#pragma once

#include <string>

namespace vccbs_test {
namespace fault_vfs {

// The calls counted and failed. Lock covers both the database file's lock (xLock)
// and the shared-memory locks of WAL mode (xShmLock).
enum class Call { Open, Write, Sync, Lock };
constexpr int kCallKinds = 4;
const char* callName(Call call);

// Registers the shim as the default VFS (once; later calls do nothing). False
// when SQLite has no default VFS or refuses the registration.
bool install();

// Calls of a kind since the last reset().
long count(Call call);
void reset();

// Makes the k-th call of `call` (counted from 1, from now on) answer `code`
// (e.g. SQLITE_IOERR, SQLITE_FULL, SQLITE_BUSY) without reaching the real VFS.
// With persistent set, every later call of that kind fails too, until disarm().
// A new fault replaces the one armed before.
void arm(Call call, long k, int code, bool persistent = false);
void disarm();
// How many calls the armed fault (or the last one) has failed.
long fired();

// The name the shim is registered under.
const char* vfsName();

}  // namespace fault_vfs
}  // namespace vccbs_test
