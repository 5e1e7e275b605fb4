// Opening a file that must be regular, and reading an installation or
// configuration file whole (INI files, .reg files).
#ifndef VCCBS_PLATFORM_POSIX_REGULAR_FILE_H
#define VCCBS_PLATFORM_POSIX_REGULAR_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vccbs::platform::posix {

// Opens the file at path (UTF-8) read-only without blocking and keeps it only
// when the open descriptor is a regular file, so a FIFO, a device or a folder put
// in its place is refused at once instead of making the caller wait for a writer
// that never comes. The descriptor (close-on-exec, still non-blocking; the
// caller closes it), or -1 with errno set (EISDIR for a folder, EINVAL for
// another file that is not regular); status, when given, receives the file's
// status.
int openRegularFile(const std::string& path, struct stat* status = nullptr);
// The Windows code (platform/errors.h) CreateFileW would answer for what
// openRegularFile's errno says: ENOENT kErrorFileNotFound, ENOTDIR
// kErrorPathNotFound, EACCES, EPERM and no regular file (EISDIR, or EINVAL as
// openRegularFile sets it for a FIFO or a device) kErrorAccessDenied, anything
// else kErrorOpenFailed.
std::uint32_t windowsOpenError(int error);

// The most a whole-file read takes. The files read whole (INI files, .reg
// files, the product files) are configuration of a few kilobytes; a larger one
// is refused by its size before any byte is read, with one line of debug
// output, so that a sparse file of a terabyte neither exhausts the memory nor
// keeps the reader busy.
constexpr std::size_t kMaxWholeFileBytes = std::size_t(16) << 20;  // 16 MiB

// Reads the file at path (UTF-8) into bytes, opened by openRegularFile. False
// when it cannot be opened, is not a regular file, is larger than
// kMaxWholeFileBytes or a read fails.
bool readRegularFile(const std::string& path, std::string& bytes);

// The same for a regular file already open as fd, whose status is st; path
// names it in the line about a file too large. fd stays open.
bool readRegularDescriptor(int fd, const struct stat& st, const std::string& path, std::string& bytes);

}  // namespace vccbs::platform::posix

#endif
