#include "platform/posix/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/posix/unique_fd.h"

namespace vccbs::platform::posix {

int openRegularFile(const std::string& path, struct stat* status) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (status) *status = st;
    return fd.release();
}

std::uint32_t windowsOpenError(int error) {
    switch (error) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EINVAL:
            return kErrorAccessDenied;
        default:
            return kErrorOpenFailed;
    }
}

bool readRegularFile(const std::string& path, std::string& bytes) {
    struct stat st;
    const UniqueFd fd(openRegularFile(path, &st));
    if (!fd) return false;
    return readRegularDescriptor(fd.get(), st, path, bytes);
}

bool readRegularDescriptor(int fd, const struct stat& st, const std::string& path, std::string& bytes) {
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxWholeFileBytes) {
        debugOutput(("vccbs: " + path + " is larger than " + std::to_string(kMaxWholeFileBytes >> 20) +
                     " MiB (" + std::to_string(static_cast<long long>(st.st_size)) + " bytes): not read\n")
                        .c_str());
        return false;
    }
    bool ok = true;
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (ok) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            // A file that grows while it is read is held to the same bound.
            if (out.size() + static_cast<std::size_t>(n) > kMaxWholeFileBytes) {
                debugOutput(("vccbs: " + path + " grew past " + std::to_string(kMaxWholeFileBytes >> 20) +
                             " MiB while it was read: not read\n")
                                .c_str());
                return false;
            }
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    if (ok) bytes.swap(out);
    return ok;
}

}  // namespace vccbs::platform::posix
