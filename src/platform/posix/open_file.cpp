/*
 * Holds one regular file open and names it through its descriptor, so that contentPath reaches the
 * file opened even if its path is later replaced; m_contentPath is usable only while m_handle
 * stays open.
 */
#include "platform/open_file.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/posix/regular_file.h"
#include "platform/posix/utf.h"

namespace vccbs::platform {

OpenedFile::~OpenedFile() { close(); }

bool OpenedFile::open(const wstring& path) {
    close();
    if (path.empty()) return false;
    const int fd = posix::openRegularFile(posix::utf16ToUtf8(path));
    if (fd < 0) return false;
    m_handle = fd;
    // Descriptor 7 gives /proc/self/fd/7.
    m_contentPath = posix::utf8ToUtf16("/proc/self/fd/" + std::to_string(fd));
    return true;
}

wstring OpenedFile::resolvedPath() const {
    if (!isOpen()) return wstring();
    char resolved[PATH_MAX];
    if (!realpath(posix::utf16ToUtf8(m_contentPath).c_str(), resolved)) return wstring();
    return posix::utf8ToUtf16(resolved);
}

void OpenedFile::close() {
    // The guard lets the destructor follow an explicit close.
    if (m_handle == kClosed) return;
    ::close(static_cast<int>(m_handle));
    m_handle = kClosed;
    m_contentPath.clear();
}

}  // namespace vccbs::platform
