// A file held open for reading: the checks of a module run while it is open.
#ifndef VCCBS_PLATFORM_OPEN_FILE_H
#define VCCBS_PLATFORM_OPEN_FILE_H

#include <cstdint>

#include "platform/types.h"

namespace vccbs::platform {

class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    // Takes the other's file; the other is left closed.
    void takeFrom(OpenedFile& other) {
        if (&other == this) return;
        close();
        m_handle = other.m_handle;
        m_contentPath = other.m_contentPath;
        other.m_handle = kClosed;
        other.m_contentPath.clear();
    }

    // CreateFileW for reading of an existing file (a folder fails), sharing only
    // reading, so that the file cannot be changed, replaced or deleted while it
    // is open. POSIX: open(O_RDONLY | O_NONBLOCK) of a regular file. Closes what
    // was open before; false when it cannot be opened.
    bool open(const wstring& path);
    bool isOpen() const { return m_handle != kClosed; }
    void close();

    // The name under which the open file itself is read again: on POSIX
    // "/proc/self/fd/N" (the same file whatever happens to its path), on Windows
    // the path it was opened with (which cannot change while it is open).
    const wstring& contentPath() const { return m_contentPath; }
    // The file's real full path (POSIX: the target of /proc/self/fd/N, so links
    // are resolved and a replaced file no longer resolves); Windows: the path.
    wstring resolvedPath() const;
    // Gives up ownership without closing: the descriptor or handle stays open for
    // the rest of the process (a module loaded through /proc/self/fd/N keeps its
    // own path valid that way).
    void release() { m_handle = kClosed; }

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_handle = kClosed;
    wstring m_contentPath;
};

}  // namespace vccbs::platform

#endif
