#include "platform/interprocess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/keystore.h"

namespace vccbs::platform {

UserLock::UserLock(const char* name) : m_name(name) {}

UserLock::~UserLock() { unlock(); }

bool UserLock::lock() {
    if (m_held) return true;
    const std::string folder = keystore::keyStoreFolder(true);
    if (folder.empty()) return false;
    const std::string path = folder + "/" + m_name + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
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
