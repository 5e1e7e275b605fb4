#include "platform/open_file.h"

#include <windows.h>

namespace vccbs::platform {

OpenedFile::~OpenedFile() { close(); }

KResult OpenedFile::open(const wstring& path) {
    close();
    if (path.empty()) return KResult::failure(kErrorInvalidParameter, "open file: empty path");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return KResult::failure(error ? error : kErrorOpenFailed, "open file: open");
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
    m_contentPath = path;
    m_resolvedPath = path;
    return KResult::success();
}

// The handle denies writing, replacing and deleting the file until the load,
// and a mapped image cannot be written: the file itself is what is loaded.
KResult OpenedFile::openModule(const wstring& path) { return open(path); }

KResult OpenedFile::readAll(std::string& bytes, std::uint64_t maxBytes) const {
    bytes.clear();
    if (!isOpen()) return KResult::failure(kErrorInvalidHandle, "open file: no file open");
    const HANDLE h = reinterpret_cast<HANDLE>(m_handle);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return KResult::failure(kErrorReadFault, "open file: size");
    if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
        return KResult::failure(kErrorFileTooLarge, "open file: larger than the reader takes");
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return KResult::failure(kErrorReadFault, "open file: read");
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD ask = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(h, &bytes[done], ask, &got, nullptr) || got == 0) {
            bytes.clear();
            return KResult::failure(kErrorReadFault, "open file: read");
        }
        done += got;
    }
    return KResult::success();
}

void OpenedFile::close() {
    if (m_handle != kClosed) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kClosed;
    m_contentPath.clear();
    m_resolvedPath.clear();
}

}  // namespace vccbs::platform
