// A lock shared by the processes of one user: flock on a lock file in the
// key-store folder on POSIX, a named mutex of the session namespace on Windows.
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

    // Waits until this process holds the lock; false when it cannot be had.
    bool lock();
    void unlock();

private:
    const char* m_name;
    std::intptr_t m_handle = -1;  // file descriptor / mutex handle
    bool m_held = false;
};

}  // namespace vccbs::platform

#endif
