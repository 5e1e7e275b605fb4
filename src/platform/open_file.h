// A file held open for reading: the checks of a module run while it is open,
// and the module that is loaded is the one that was checked.
#ifndef VCCBS_PLATFORM_OPEN_FILE_H
#define VCCBS_PLATFORM_OPEN_FILE_H

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/types.h"
#include "util/result.h"

namespace vccbs::platform {

// The largest module openModule copies (256 MiB): far above any plugin
// module, low enough that a huge file put in a module's place costs no more
// memory than that.
constexpr std::uint64_t kMaxModuleBytes = 256ull << 20;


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
        m_contentPath.swap(other.m_contentPath);
        m_resolvedPath.swap(other.m_resolvedPath);
        other.m_handle = kClosed;
        other.m_contentPath.clear();
        other.m_resolvedPath.clear();
    }

    // The calls below answer a KResult (util/result.h, codes of
    // platform/errors.h): CreateFileW's GetLastError on Windows
    // (kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied for a folder
    // or a refused file, ...; kErrorPathNotFound when a folder on the way is
    // missing); POSIX gives the nearest (kErrorFileNotFound for a missing file
    // or folder, kErrorPathNotFound when a component on the way is no folder,
    // kErrorAccessDenied for no access or no regular file, kErrorOpenFailed
    // otherwise). An empty path is
    // kErrorInvalidParameter. The context names the step ("open file: open",
    // "open file: sealed copy", "open file: read", ...).

    // CreateFileW for reading of an existing file (a folder fails), sharing only
    // reading, so that the file cannot be changed, replaced or deleted while it
    // is open. POSIX: open(O_RDONLY | O_NONBLOCK) of a regular file. Closes what
    // was open before.
    KResult open(const wstring& path);
    // Opens a module that is to be checked and then loaded. Windows: open(),
    // whose handle keeps the file from being written or replaced until the
    // load. POSIX, where an open file can still be written: the regular file
    // (at most kMaxModuleBytes) is copied into a memory file that is then
    // sealed against every change (memfd_create with MFD_ALLOW_SEALING, then
    // F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL), and the
    // original is closed: contentPath names the copy, so that what is hashed
    // and what is mapped is the same unchangeable bytes; resolvedPath still
    // tells where the original lies. Fails as open does, and on POSIX with
    // kErrorFileTooLarge ("open file: larger than a module may be") or
    // kErrorOpenFailed when the copy cannot be made ("open file: sealed copy").
    KResult openModule(const wstring& path);
    bool isOpen() const { return m_handle != kClosed; }
    void close();

    // The name under which the open file itself is read again: on POSIX
    // "/proc/self/fd/N" (the same file whatever happens to its path; for
    // openModule the sealed copy), on Windows the path it was opened with (which
    // cannot change while it is open).
    const wstring& contentPath() const { return m_contentPath; }
    // The file's real full path when it was opened (POSIX: the target of
    // /proc/self/fd/N, so links are resolved); Windows: the path.
    const wstring& resolvedPath() const { return m_resolvedPath; }
    // The whole file from its start, read from the open file itself. Its size
    // is judged first, from the open file: kErrorFileTooLarge when it is
    // larger than maxBytes (before anything is read or allocated),
    // kErrorInvalidHandle when no file is open, kErrorReadFault when its size
    // cannot be told, a read fails or fewer bytes than that size can be read;
    // bytes is then empty.
    KResult readAll(std::string& bytes, std::uint64_t maxBytes) const;
    // Gives up ownership without closing: the descriptor or handle stays open for
    // the rest of the process (a module loaded through /proc/self/fd/N keeps its
    // own path valid that way).
    void release() { m_handle = kClosed; }

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_handle = kClosed;
    wstring m_contentPath;
    wstring m_resolvedPath;
};

}  // namespace vccbs::platform

#endif
