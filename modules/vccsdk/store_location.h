// Where the database lives, and the folder it needs (see README.md, "Where the
// data lives" and "Who may read the store").
#ifndef VCCSDK_STORE_LOCATION_H
#define VCCSDK_STORE_LOCATION_H

#include <string>

namespace vccsdk {

// Finds the database file (UTF-8 path), creates its missing folders and checks
// the folder that holds it. On POSIX systems the folders made are 0700, whatever
// the umask; a store folder that belongs to another user, or that group or
// others may write, is refused. The files themselves are checked, made 0600 and
// narrowed where they are opened (store_vfs.h); existing -wal and -shm files of
// the user are narrowed here too. False with a one-line reason in `error` when
// there is no location or the folder cannot be made or is refused.
// mirror: the etcd backend's offline mirror instead, a database file of its own
// beside the embedded store's: "<name>-etcd-mirror<extension>" in the same folder.
// existing: only a file that is there already; false with an empty error, and
// nothing made, when there is none.
bool prepareStoreFile(std::string& file, std::string& error, bool mirror = false, bool existing = false);

// How long a statement waits for another connection's lock: VCCSDK_BUSY_TIMEOUT_MS
// when it holds a number from 0 to 3,600,000, 10,000 when it is unset or empty,
// and -1 for any other text (a setting the handler refuses).
int busyTimeoutMs();

// A variable of the process environment (UTF-8), "" when unset.
std::string environmentSetting(const char* name);

// The name of the user this process runs as, "" when it cannot be found.
std::string userName();

#if !defined(_WIN32)
// The folder of this module's own file, with its trailing "/"; "" when the
// loader cannot say.
std::string moduleFolder();
#endif

// The file vccsdk.conf in the folder of this module, read as regular_file.h
// reads (without blocking, a regular file only, its first MiB). openToOthers:
// group or others may read it (always false on Windows, where the file's access
// list is the administrator's to set).
enum class ConfRead { kNone, kRead, kNotRegular, kUnreadable };
ConfRead readModuleConf(std::string& text, bool& openToOthers);

}  // namespace vccsdk

#endif  // VCCSDK_STORE_LOCATION_H
