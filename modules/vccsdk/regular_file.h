// The files the module reads that are not its store: vccsdk.conf and the PEM
// files named by the etcd settings. On POSIX systems each is opened without
// blocking and counts only when it is a regular file: a FIFO in its place would
// otherwise hang every host that loads the module, and a device could be read
// without end. On Windows, where no FIFO sits among the files, an ordinary open.
#ifndef VCCSDK_REGULAR_FILE_H
#define VCCSDK_REGULAR_FILE_H

#include <cstddef>
#include <string>

namespace vccsdk {

enum class FileRead {
    kRead,        // text holds the file's first maxBytes bytes at most
    kMissing,     // no file of that name
    kNotRegular,  // a FIFO, socket, device or folder: not opened for reading
    kUnreadable,  // a file that is there but this process may not open (no permission)
};

// Reads the regular file at path (UTF-8). openToOthers: group or others may read
// it (always false on Windows, where the file's access list decides).
// othersMayChange, when given: the file belongs to another user than this
// process's, or group or others may write it (always false on Windows).
FileRead readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, bool& openToOthers,
                         bool* othersMayChange = nullptr);

// Whether path names a regular file that this process may open for reading.
FileRead probeRegularFile(const std::string& path);

}  // namespace vccsdk

#endif  // VCCSDK_REGULAR_FILE_H
