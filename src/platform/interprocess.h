// A lock shared by the processes of one user, kept in a folder of that user's own:
// flock on a lock file in the key-store folder on POSIX, LockFileEx on a file in
// the user's local application-data folder (<local app data>\vccbs) on Windows.
// Another account can neither take the lock nor refuse it to the user (a named
// mutex of the session would be shared by every account in it), and the system
// releases the lock when the process holding it ends.
#ifndef VCCBS_PLATFORM_INTERPROCESS_H
#define VCCBS_PLATFORM_INTERPROCESS_H

#include <cstdint>

#include "util/result.h"

namespace vccbs::platform {

class UserLock {
public:
    // name: letters, digits, '-' and '_' only.
    explicit UserLock(const char* name);
    ~UserLock();
    UserLock(const UserLock&) = delete;
    UserLock& operator=(const UserLock&) = delete;

    // Waits at most waitMilliseconds for this process to hold the lock (success
    // at once when this object holds it). A failure says why: the wait ran out
    // (KResult::kWaitTimeout, "user lock: held by another past the wait"; POSIX:
    // also told in one line of debug output), or the lock file cannot be had at
    // all: POSIX "user lock: key-store folder" / "user lock: lock file" with
    // ERROR_PATH_NOT_FOUND (absent), ERROR_ACCESS_DENIED (refused by the key
    // store's rules) or ERROR_OPEN_FAILED; Windows the failing call's
    // GetLastError. Another object of the same process and name waits like
    // another process.
    KResult lock(std::uint32_t waitMilliseconds);
    void unlock();

private:
    const char* m_name;
    std::intptr_t m_handle = -1;  // file descriptor / file handle
    bool m_held = false;
};

}  // namespace vccbs::platform

#endif
