// The SQLite VFS the store's connections open their files through (see
// README.md, "Who may read the store").
//
// POSIX systems: every file of a store (the database, its -wal, -shm and
// -journal files, the etcd backend's mirror and its own) is opened without
// following a link and checked on the opened descriptor: a regular file owned
// by this process's user, with no bits for group or others. A file of the user
// with such bits is narrowed (rw for the owner at most), except a main database
// file that holds something other than a database: that one is left as it is,
// and SQLite then says it is no database. Anything else is refused, the open
// fails, and takeStoreFileRefusal() says which file and whose it is.
//
// How: a VFS that wraps the process's default VFS and forwards every call to it.
// Around its opens (xOpen of a named store file, xShmMap, which opens -shm) it
// marks this thread, and an "open" system call that the module installs once in
// SQLite's unix VFS (xSetSystemCall) adds O_NOFOLLOW and O_NONBLOCK to the opens
// of a marked thread and checks the descriptor with fstat before SQLite sees it.
// The check is thus made on the very file SQLite uses, with no window between a
// check and SQLite's own open. Unmarked opens (any other SQLite user of the
// process) pass through unchanged. The module stays loaded for the life of the
// process (it is linked with -z nodelete), since SQLite keeps a pointer to that
// system call.
//
// Windows: the store opens with SQLite's default VFS; the folder under
// %LOCALAPPDATA% is the user's alone already.
#ifndef VCCSDK_STORE_VFS_H
#define VCCSDK_STORE_VFS_H

#include <string>

namespace vccsdk {

// The name to give sqlite3_open_v2 for a store file: a wrapper of the default VFS
// as it is now (a test may have made its own fault-injecting VFS the default),
// registered on first need. Null on Windows (SQLite's default). On POSIX, null
// with the reason in error when the checks cannot be installed (no unix VFS, or
// one that does not let its system calls be replaced): the store is then refused.
const char* storeVfsName(std::string& error);

// Why the last store file open of this thread was refused ("\"<file>\" belongs to
// another user (uid 1001; this process runs as uid 1000)", ...), or empty; reading
// it clears it.
std::string takeStoreFileRefusal();

}  // namespace vccsdk

#endif  // VCCSDK_STORE_VFS_H
