/*
 * Opens a path, decides whether it names a regular file, and reads a bounded prefix of it, with
 * one implementation for Windows and one for POSIX. On Windows the read runs the probe first and
 * then opens the path a second time. On POSIX both functions go through one helper that opens
 * first and checks the descriptor, so the file checked is the file read. Both reads leave the
 * caller's text untouched unless the open succeeds.
 */
#include "regular_file.h"

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vccsdk {

#if defined(_WIN32)
namespace {

std::filesystem::path widePath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

}  // namespace

FileRead probeRegularFile(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports a failed lookup through ec instead of throwing; such a
    // failure counts as a missing file.
    const std::filesystem::file_status st = std::filesystem::status(widePath(path), ec);
    if (ec || !std::filesystem::exists(st)) return FileRead::kMissing;
    if (!std::filesystem::is_regular_file(st)) return FileRead::kNotRegular;
    std::ifstream in(widePath(path), std::ios::binary);
    return in ? FileRead::kRead : FileRead::kUnreadable;
}

FileRead readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, bool& openToOthers,
                         bool* othersMayChange) {
    openToOthers = false;
    if (othersMayChange) *othersMayChange = false;
    const FileRead probe = probeRegularFile(path);
    if (probe != FileRead::kRead) return probe;
    std::ifstream in(widePath(path), std::ios::binary);
    if (!in) return FileRead::kUnreadable;
    text.clear();
    char chunk[4096];
    // The last short chunk puts the stream in a failed state but still has a gcount above 0, so it
    // is appended; the read after it yields 0 and ends the loop.
    while (text.size() < maxBytes && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxBytes) text.resize(maxBytes);
    return FileRead::kRead;
}
#else
namespace {

// O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for
// a writer; the descriptor is read only after fstat has said it is a regular file.
int openRegular(const std::string& path, struct stat& st, FileRead& outcome) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // There but closed to us only when it can be seen: a folder on the way that
        // may not be searched hides whether the file is there at all.
        struct stat seen;
        // A file without read permission fails to open but can be seen by stat, so it is
        // unreadable; below a folder that may not be searched stat fails too, so it is missing.
        outcome = errno != ENOENT && errno != ENOTDIR && ::stat(path.c_str(), &seen) == 0
                      ? FileRead::kUnreadable
                      : FileRead::kMissing;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        outcome = FileRead::kNotRegular;
        return -1;
    }
    outcome = FileRead::kRead;
    return fd;
}

}  // namespace

FileRead probeRegularFile(const std::string& path) {
    struct stat st;
    FileRead outcome;
    const int fd = openRegular(path, st, outcome);
    if (fd >= 0) ::close(fd);
    return outcome;
}

FileRead readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, bool& openToOthers,
                         bool* othersMayChange) {
    openToOthers = false;
    if (othersMayChange) *othersMayChange = false;
    struct stat st;
    FileRead outcome;
    const int fd = openRegular(path, st, outcome);
    if (fd < 0) return outcome;
    // Mode 0640 has the group read bit and gives true, 0600 gives false.
    openToOthers = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    if (othersMayChange)
        *othersMayChange = st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    text.clear();
    char chunk[4096];
    while (text.size() < maxBytes) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // Whole chunks may overshoot: with maxBytes 5000 two full chunks make 8192 bytes, cut back to
    // 5000 here.
    if (text.size() > maxBytes) text.resize(maxBytes);
    ::close(fd);
    return FileRead::kRead;
}
#endif

}  // namespace vccsdk
