#include "platform/interprocess.h"

#include <windows.h>

#include <string>

namespace vccbs::platform {

UserLock::UserLock(const char* name) : m_name(name) {}

UserLock::~UserLock() { unlock(); }

bool UserLock::lock() {
    if (m_held) return true;
    // "Local\" is the namespace of the caller's session, which is one user's.
    std::wstring name = L"Local\\vccbs-";
    for (const char* p = m_name; *p; ++p) name += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return false;
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex was left by a process that ended while holding it: the
    // lock is ours now, and what it guards is read afresh anyway.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
    m_held = true;
    return true;
}

void UserLock::unlock() {
    if (!m_held) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(m_handle);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    m_handle = -1;
    m_held = false;
}

}  // namespace vccbs::platform
