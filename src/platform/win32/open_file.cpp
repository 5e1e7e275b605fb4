/*
 * Holds a file open so that it cannot change while its path is in use; open() drops any earlier
 * file first, so after a failed open nothing is held.
 */
#include "platform/open_file.h"

#include <windows.h>

namespace vccbs::platform {

OpenedFile::~OpenedFile() { close(); }

bool OpenedFile::open(const wstring& path) {
    close();
    if (path.empty()) return false;
    // Sharing only reads keeps others from writing, deleting or renaming the file until close().
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_handle = reinterpret_cast<std::intptr_t>(h);
    m_contentPath = path;
    return true;
}

wstring OpenedFile::resolvedPath() const { return isOpen() ? m_contentPath : wstring(); }

void OpenedFile::close() {
    if (m_handle == kClosed) return;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kClosed;
    m_contentPath.clear();
}

}  // namespace vccbs::platform
