/*
 * Implements a lock between processes as an exclusive flock on a file in the key-store folder.
 * lock() opens the folder and then the file through the key-store helpers, so their owner and mode
 * checks apply here too, and then polls until it gets the lock or the deadline passes. The
 * descriptor in m_handle stays open from a successful lock() until unlock(), which the destructor
 * also calls.
 */
#include "platform/interprocess.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/key_folder.h"

namespace vccbs::platform {

UserLock::UserLock(const char* name) : m_name(name) {}

UserLock::~UserLock() { unlock(); }

bool UserLock::lock(std::uint32_t waitMilliseconds) {
    // Repeated calls are not counted: one unlock() releases the lock however often lock()
    // succeeded.
    if (m_held) return true;
    namespace ks = keystore;
    std::string folderPath;
    int folder = -1;
    if (ks::openKeyFolder(true, folder, &folderPath) != ks::Found::yes) return false;
    const std::string fileName = std::string(m_name) + ".lock";
    int fd = -1;
    const ks::Found found = ks::openKeyFile(folder, folderPath, fileName, true, fd);
    ::close(folder);
    if (found != ks::Found::yes) return false;
    // flock has no time limit of its own: tries without blocking, with pauses that
    // grow to 50 ms, until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const int error = errno;
        if (error == EINTR) continue;
        const auto now = std::chrono::steady_clock::now();
        if (error != EWOULDBLOCK || now >= deadline) {
            if (error == EWOULDBLOCK)
                ks::keyStoreNotice("the lock " + folderPath + "/" + fileName + " was held by another for " +
                                   std::to_string(waitMilliseconds) + " ms: given up");
            else
                ks::keyStoreNotice("cannot lock " + folderPath + "/" + fileName + ": " +
                                   ks::systemErrorText(error));
            ::close(fd);
            return false;
        }
        // The pause is cut to the time left, so the last try falls at about the deadline. A wait
        // of 0 gives up on the first busy answer without sleeping.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    m_handle = fd;
    m_held = true;
    return true;
}

void UserLock::unlock() {
    if (!m_held) return;
    const int fd = static_cast<int>(m_handle);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    m_handle = -1;
    m_held = false;
}

}  // namespace vccbs::platform
