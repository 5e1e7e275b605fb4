#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/posix/regular_file.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf.h"

namespace vccbs::platform {

namespace {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

wstring realPathOf(int fd) {
    char resolved[PATH_MAX];
    if (!realpath(descriptorPath(fd).c_str(), resolved)) return wstring();
    return posix::utf8ToUtf16(resolved);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A memory file named after the module (what /proc/PID/maps shows), executable
// where the kernel asks for that to be said (MFD_EXEC, Linux 6.3 and later).
int createMemoryFile(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 200) name.resize(200);
    unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
#ifdef MFD_EXEC
    const int fd = memfd_create(name.c_str(), flags | MFD_EXEC);
    if (fd >= 0 || errno != EINVAL) return fd;
#endif
    return memfd_create(name.c_str(), flags);
}

// Copies the open regular file source (of size bytes, as fstat said) into a
// sealed memory file; its descriptor, or -1. A file that grows past its size or
// past the bound while it is copied is refused.
int sealedCopy(int source, const std::string& path, std::uint64_t size) {
    if (size > kMaxModuleBytes) return -1;
    posix::UniqueFd copy(createMemoryFile(path));
    if (!copy) return -1;
    char chunk[64 * 1024];
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(source, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxModuleBytes || !writeAll(copy.get(), chunk, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    const int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
    if (ok)
        ok = fcntl(copy.get(), F_ADD_SEALS, seals) == 0 && (fcntl(copy.get(), F_GET_SEALS) & seals) == seals;
    if (!ok) return -1;
    return copy.release();
}

}  // namespace

OpenedFile::~OpenedFile() { close(); }

KResult OpenedFile::open(const wstring& path) {
    close();
    if (path.empty()) return KResult::failure(kErrorInvalidParameter, "open file: empty path");
    const int fd = posix::openRegularFile(posix::utf16ToUtf8(path));
    if (fd < 0) return KResult::failure(posix::windowsOpenError(errno), "open file: open");
    m_handle = fd;
    m_contentPath = posix::utf8ToUtf16(descriptorPath(fd));
    m_resolvedPath = realPathOf(fd);
    return KResult::success();
}

KResult OpenedFile::openModule(const wstring& path) {
    close();
    if (path.empty()) return KResult::failure(kErrorInvalidParameter, "open file: empty path");
    const std::string utf8 = posix::utf16ToUtf8(path);
    struct stat status;
    posix::UniqueFd source(posix::openRegularFile(utf8, &status));
    if (!source) return KResult::failure(posix::windowsOpenError(errno), "open file: open");
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    if (size > kMaxModuleBytes) return KResult::failure(kErrorFileTooLarge, "open file: larger than a module may be");
    const wstring resolved = realPathOf(source.get());
    const int copy = fcntl(source.get(), F_SETFL, O_RDONLY) == 0 ? sealedCopy(source.get(), utf8, size) : -1;
    source.reset();
    if (copy < 0) return KResult::failure(kErrorOpenFailed, "open file: sealed copy");
    m_handle = copy;
    m_contentPath = posix::utf8ToUtf16(descriptorPath(copy));
    m_resolvedPath = resolved;
    return KResult::success();
}

KResult OpenedFile::readAll(std::string& bytes, std::uint64_t maxBytes) const {
    bytes.clear();
    if (!isOpen()) return KResult::failure(kErrorInvalidHandle, "open file: no file open");
    const int fd = static_cast<int>(m_handle);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return KResult::failure(kErrorReadFault, "open file: size");
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return KResult::failure(kErrorFileTooLarge, "open file: larger than the reader takes");
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            bytes.clear();
            return KResult::failure(kErrorReadFault, "open file: read");
        }
        done += static_cast<std::size_t>(n);
    }
    return KResult::success();
}

void OpenedFile::close() {
    if (m_handle != kClosed) ::close(static_cast<int>(m_handle));
    m_handle = kClosed;
    m_contentPath.clear();
    m_resolvedPath.clear();
}

}  // namespace vccbs::platform
