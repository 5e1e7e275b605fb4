#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "file_access.h"
#include "platform/text.h"

namespace vccbs_pack {

namespace {

std::string systemReason(int error) { return std::strerror(error); }

// Makes every missing folder of path's parent (as mkdir -p), modes from the umask.
bool makeParents(const std::string& path, std::string& reason) {
    std::size_t pos = 0;
    while ((pos = path.find('/', pos + 1)) != std::string::npos) {
        const std::string folder = path.substr(0, pos);
        if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) continue;
        reason = "cannot make the folder " + folder + ": " + systemReason(errno);
        return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ReadResult readWholeFile(const std::string& acpPath, std::string& bytes, std::string& reason) {
    bytes.clear();
    const std::string path = vccbs::platform::acpToFileSystem(acpPath);
    if (path.empty()) {
        reason = "the path cannot be written in the file system's encoding";
        return ReadResult::kFailed;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::kMissing;
        reason = systemReason(errno);
        return ReadResult::kFailed;
    }
    struct stat st;
    ReadResult result = ReadResult::kRead;
    if (::fstat(fd, &st) != 0) {
        reason = systemReason(errno);
        result = ReadResult::kFailed;
    } else if (S_ISDIR(st.st_mode)) {
        reason = "it is a folder";
        result = ReadResult::kFailed;
    } else if (!S_ISREG(st.st_mode)) {
        reason = S_ISFIFO(st.st_mode) ? "it is a FIFO, not a regular file" : "it is not a regular file";
        result = ReadResult::kFailed;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reason = systemReason(errno);
                result = ReadResult::kFailed;
                break;
            }
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (result != ReadResult::kRead) bytes.clear();
    return result;
}

bool replaceFile(const std::string& acpPath, const std::string& bytes, std::string& reason) {
    std::string path = vccbs::platform::acpToFileSystem(acpPath);
    if (path.empty()) {
        reason = "the path cannot be written in the file system's encoding";
        return false;
    }
    if (!makeParents(path, reason)) return false;
    // Past a file-size limit a write then fails with EFBIG instead of ending the
    // process, so the temporary file is removed and the reason said.
    std::signal(SIGXFSZ, SIG_IGN);
    // The file a link names is the one replaced; the link stays.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) path = resolved;
    mode_t mode = 0666;
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed) mode = st.st_mode & 07777;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot make a temporary file in " + folder + ": " + systemReason(errno);
        return false;
    }
    if (!existed) {
        // A new file gets the mode a plain creation would give it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const bool written = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        reason = "cannot write " + temp + ": " + systemReason(written ? errno : writeError);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        reason = "cannot rename " + temp + " to " + path + ": " + systemReason(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself lasts only once the folder is on the disk.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace vccbs_pack
