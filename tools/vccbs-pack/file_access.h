// Whole-file reads and replacements for the packaging tool's commands. Paths are
// narrow text of the command line (the active code page). One file per platform:
// file_access_posix.cpp, file_access_win32.cpp.
#pragma once

#include <string>

namespace vccbs_pack {

enum class ReadResult {
    kRead,     // bytes hold the whole file
    kMissing,  // no entry of that name (its folder may be missing too)
    kFailed,   // there is something, but not a regular file that could be read: reason says why
};

// Reads a regular file whole. Opened without blocking, so a FIFO is refused,
// not waited on; a folder, a device or a socket is refused too. Only "no such
// file" counts as missing: a file that exists but cannot be opened or read
// (no permission, an I/O error) fails with the system's reason.
ReadResult readWholeFile(const std::string& path, std::string& bytes, std::string& reason);

// Replaces path's contents with bytes without ever leaving a cut file: the bytes
// go to a new file in the same folder, which is flushed to the disk, then renamed
// over path (atomic on the same file system; the folder is flushed after it on
// POSIX). On any failure path is left as it was and the temporary file is
// removed. Missing parent folders are made. An existing file keeps its mode
// (POSIX); a link is followed, so the file it names is the one replaced.
bool replaceFile(const std::string& path, const std::string& bytes, std::string& reason);

}  // namespace vccbs_pack
