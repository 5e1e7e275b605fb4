#include "platform/environment.h"

#include <windows.h>

#include <vector>

namespace vccbs::platform {

// The process environment (the C run time's _putenv updates it too); a variable
// that is set but empty is found with an empty value.
bool environmentVariable(const char* name, std::string& value) {
    if (!name) return false;
    DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value.clear();
        return true;
    }
    std::vector<char> buffer(n + 1, '\0');
    DWORD got = GetEnvironmentVariableA(name, buffer.data(), n + 1);
    if (got > n) return false;
    value.assign(buffer.data(), got);
    return true;
}

}  // namespace vccbs::platform
