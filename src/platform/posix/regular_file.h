// Reading an installation or configuration file whole (INI files, .reg files).
#ifndef VCCBS_PLATFORM_POSIX_REGULAR_FILE_H
#define VCCBS_PLATFORM_POSIX_REGULAR_FILE_H

#include <string>

namespace vccbs::platform::posix {

// Reads the file at path (UTF-8) into bytes. The file is opened without blocking
// and must be a regular file (checked on the open descriptor), so a FIFO, a
// device or a folder put in its place is refused at once instead of making the
// caller wait for a writer that never comes. False when it cannot be opened, is
// not a regular file or a read fails.
bool readRegularFile(const std::string& path, std::string& bytes);

}  // namespace vccbs::platform::posix

#endif
