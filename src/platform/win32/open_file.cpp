#include "platform/open_file.h"

#include <windows.h>

namespace vccbs::platform {

OpenedFile::~OpenedFile() { close(); }

bool OpenedFile::open(const wstring& path) {
    close();
    if (path.empty()) return false;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_handle = reinterpret_cast<std::intptr_t>(h);
    m_contentPath = path;
    m_resolvedPath = path;
    return true;
}

// The handle denies writing, replacing and deleting the file until the load,
// and a mapped image cannot be written: the file itself is what is loaded.
bool OpenedFile::openModule(const wstring& path) { return open(path); }

bool OpenedFile::readAll(std::string& bytes, std::uint64_t maxBytes) const {
    bytes.clear();
    if (!isOpen()) return false;
    const HANDLE h = reinterpret_cast<HANDLE>(m_handle);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
        return false;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return false;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD ask = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(h, &bytes[done], ask, &got, nullptr) || got == 0) {
            bytes.clear();
            return false;
        }
        done += got;
    }
    return true;
}

void OpenedFile::close() {
    if (m_handle != kClosed) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kClosed;
    m_contentPath.clear();
    m_resolvedPath.clear();
}

}  // namespace vccbs::platform
