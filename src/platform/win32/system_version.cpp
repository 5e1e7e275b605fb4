/*
 * Asks Windows, through one VerifyVersionInfoW call, whether the running system has at least the
 * given major, minor and service-pack version.
 */
#include "platform/system_version.h"

#include <windows.h>

namespace vccbs::platform {

bool systemVersionAtLeast(unsigned major, unsigned minor, unsigned servicePackMajor) {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = static_cast<WORD>(servicePackMajor);
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    // The fields count in order of rank: version 6.1 passes a request for 5.2 although its minor
    // number is lower.
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
           FALSE;
}

}  // namespace vccbs::platform
