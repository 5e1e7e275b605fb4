// A lock shared by the processes of one user, kept in a folder of that user's own:
// flock on a lock file in the key-store folder on POSIX, LockFileEx on a file in
// the user's local application-data folder (<local app data>\vccbs) on Windows.
// Another account can neither take the lock nor refuse it to the user (a named
// mutex of the session would be shared by every account in it), and the system
// releases the lock when the process holding it ends.
#ifndef VCCBS_PLATFORM_INTERPROCESS_H
#define VCCBS_PLATFORM_INTERPROCESS_H

#include <cstdint>

namespace vccbs::platform {

class UserLock {
public:
    // name: letters, digits, '-' and '_' only.
    explicit UserLock(const char* name);
    ~UserLock();
    UserLock(const UserLock&) = delete;
    UserLock& operator=(const UserLock&) = delete;

    // Waits at most waitMilliseconds for this process to hold the lock (true at
    // once when this object holds it). False when the wait ran out (POSIX: told in
    // one line of debug output) or the lock file cannot be had at all (POSIX: a
    // key-store folder or lock file the key store refuses). Another object of the
    // same process and name waits like another process.
    bool lock(std::uint32_t waitMilliseconds);
    void unlock();

private:
    const char* m_name;
    std::intptr_t m_handle = -1;  // file descriptor / file handle
    bool m_held = false;
};

}  // namespace vccbs::platform

#endif
