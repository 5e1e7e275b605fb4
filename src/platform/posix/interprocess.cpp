#include "platform/interprocess.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/posix/key_folder.h"
#include "platform/posix/unique_fd.h"

namespace vccbs::platform {

using posix::UniqueFd;

namespace {

KResult notHad(keystore::Found found, const char* context) {
    switch (found) {
        case keystore::Found::absent:
            return KResult::failure(kErrorPathNotFound, context);
        case keystore::Found::refused:
            return KResult::failure(kErrorAccessDenied, context);
        default:
            return KResult::failure(kErrorOpenFailed, context);
    }
}

}  // namespace

UserLock::UserLock(const char* name) : m_name(name) {}

UserLock::~UserLock() { unlock(); }

KResult UserLock::lock(std::uint32_t waitMilliseconds) {
    if (m_held) return KResult::success();
    namespace ks = keystore;
    std::string folderPath;
    UniqueFd folder;
    const ks::Found folderFound = ks::openKeyFolder(true, folder.receive(), &folderPath);
    if (folderFound != ks::Found::yes) return notHad(folderFound, "user lock: key-store folder");
    const std::string fileName = std::string(m_name) + ".lock";
    UniqueFd fd;
    const ks::Found found = ks::openKeyFile(folder.get(), folderPath, fileName, true, fd.receive());
    folder.reset();
    if (found != ks::Found::yes) return notHad(found, "user lock: lock file");
    // flock has no time limit of its own: tries without blocking, with pauses that
    // grow to 50 ms, until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        const int error = errno;
        if (error == EINTR) continue;
        const auto now = std::chrono::steady_clock::now();
        if (error != EWOULDBLOCK || now >= deadline) {
            if (error == EWOULDBLOCK) {
                ks::keyStoreNotice("the lock " + folderPath + "/" + fileName + " was held by another for " +
                                   std::to_string(waitMilliseconds) + " ms: given up");
                return KResult::failure(KResult::kWaitTimeout, "user lock: held by another past the wait");
            }
            ks::keyStoreNotice("cannot lock " + folderPath + "/" + fileName + ": " +
                               ks::systemErrorText(error));
            return KResult::failure(kErrorLockFailed, "user lock: flock");
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    m_handle = fd.release();
    m_held = true;
    return KResult::success();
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
