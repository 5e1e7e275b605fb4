#include "platform/interprocess.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace vccbs::platform {
namespace {

// <local app data>\vccbs\<name>.lock, the folder made when missing; empty when
// the user has no such folder.
std::wstring lockFilePath(const char* name) {
    wchar_t base[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                base)))
        return std::wstring();
    const std::wstring folder = std::wstring(base) + L"\\vccbs";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::wstring();
    std::wstring path = folder + L"\\";
    // Widened through unsigned char so that a byte above 0x7F is not sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (const char* p = name; *p; ++p) path += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return path + L".lock";
}

}  // namespace

UserLock::UserLock(const char* name) : m_name(name) {}

UserLock::~UserLock() { unlock(); }

KResult UserLock::lock(std::uint32_t waitMilliseconds) {
    if (m_held) return KResult::success();
    const std::wstring path = lockFilePath(m_name);
    if (path.empty()) return KResult::failure(ERROR_PATH_NOT_FOUND, "user lock: local application-data folder");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return KResult::failure(error ? error : ERROR_OPEN_FAILED, "user lock: CreateFileW");
    }
    // A lock of the file's first byte, tried without waiting, with pauses that grow
    // to 50 ms, until the deadline: a blocking LockFileEx has no time limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    std::chrono::milliseconds pause(1);
    for (;;) {
        OVERLAPPED at = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
        const DWORD error = GetLastError();
        const auto now = std::chrono::steady_clock::now();
        if (error != ERROR_LOCK_VIOLATION || now >= deadline) {
            CloseHandle(file);
            if (error == ERROR_LOCK_VIOLATION)
                return KResult::failure(KResult::kWaitTimeout, "user lock: held by another past the wait");
            return KResult::failure(error ? error : ERROR_LOCK_FAILED, "user lock: LockFileEx");
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_held = true;
    return KResult::success();
}

void UserLock::unlock() {
    if (!m_held) return;
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED at = {};
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    m_handle = -1;
    m_held = false;
}

}  // namespace vccbs::platform
