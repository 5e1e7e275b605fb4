#include "platform/package.h"

#include <windows.h>

namespace vccbs::platform {

long packageFamilyNameStatus() {
    // MinGW's headers do not declare the call, and systems before Windows 8 lack it.
    typedef LONG(WINAPI * FamilyNameProc)(UINT32*, PWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return kNoPackageCall;
    FamilyNameProc proc = reinterpret_cast<FamilyNameProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetCurrentPackageFamilyName")));
    if (!proc) return kNoPackageCall;
    UINT32 length = 0;
    return proc(&length, nullptr);
}

}  // namespace vccbs::platform
