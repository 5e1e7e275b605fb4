/*
 * Opens a path and checks its type on the open descriptor, so the file that was checked is the one
 * that is read. The whole-file reader collects into a local string until end of file.
 */
#include "platform/posix/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vccbs::platform::posix {

int openRegularFile(const std::string& path, struct stat* status) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (status) *status = st;
    return fd;
}

bool readRegularFile(const std::string& path, std::string& bytes) {
    struct stat st;
    const int fd = openRegularFile(path, &st);
    if (fd < 0) return false;
    bool ok = true;
    std::string out;
    // The size only saves reallocations: the loop reads to end of file, so a file that grows or
    // reports size 0 is still read whole.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (ok) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    close(fd);
    // The caller's string changes only after a complete read.
    if (ok) bytes.swap(out);
    return ok;
}

}  // namespace vccbs::platform::posix
