#include "platform/registry.h"

#include <windows.h>

namespace vccbs::platform {

namespace {
HKEY hkey(RegKey key) { return static_cast<HKEY>(key); }
bool isRoot(RegKey key) { return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE; }
}  // namespace

RegKey regCurrentUser() { return HKEY_CURRENT_USER; }
RegKey regLocalMachine() { return HKEY_LOCAL_MACHINE; }

long regOpenKey(RegKey root, const wstring& subkey, std::uint32_t access, RegKey* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(hkey(root), subkey.c_str(), 0, access, &opened);
    *out = status == ERROR_SUCCESS ? opened : nullptr;
    return status;
}

void regCloseKey(RegKey key) {
    if (key && !isRoot(key)) RegCloseKey(hkey(key));
}

long regQueryValue(RegKey key, const wstring& name, std::uint32_t* type, void* data, std::uint32_t* size) {
    DWORD t = REG_NONE;
    DWORD s = size ? *size : 0;
    LONG status =
        RegQueryValueExW(hkey(key), name.c_str(), nullptr, &t, static_cast<BYTE*>(data), size ? &s : nullptr);
    if (type) *type = t;
    if (size) *size = s;
    return status;
}

long regOpenCurrentUser(std::uint32_t access, RegKey* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    LONG status = RegOpenCurrentUser(access, &opened);
    *out = status == ERROR_SUCCESS ? opened : nullptr;
    return status;
}

// The system's registry tells no change without a notification of its own.
std::uint64_t registryGeneration() { return 0; }

}  // namespace vccbs::platform
