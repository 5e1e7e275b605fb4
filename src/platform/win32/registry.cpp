#include "platform/registry.h"

#include <windows.h>

namespace vccbs::platform {

namespace {
HKEY hkey(RegKey key) { return static_cast<HKEY>(key); }
bool isRoot(RegKey key) { return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE; }

// The one place where a registry call's status becomes the layer's answer.
KResult answer(LONG status, const char* context) {
    return status == ERROR_SUCCESS ? KResult::success()
                                   : KResult::failure(static_cast<std::uint32_t>(status), context);
}

constexpr const char* kOpenKey = "registry: open key";
constexpr const char* kQueryValue = "registry: query value";
constexpr const char* kOpenCurrentUser = "registry: open the current user's hive";
}  // namespace

RegKey regCurrentUser() { return HKEY_CURRENT_USER; }
RegKey regLocalMachine() { return HKEY_LOCAL_MACHINE; }

KResult regOpenKey(RegKey root, const wstring& subkey, std::uint32_t access, RegKey* out) {
    if (!out) return answer(ERROR_INVALID_PARAMETER, kOpenKey);
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(hkey(root), subkey.c_str(), 0, access, &opened);
    *out = status == ERROR_SUCCESS ? opened : nullptr;
    return answer(status, kOpenKey);
}

void regCloseKey(RegKey key) {
    if (key && !isRoot(key)) RegCloseKey(hkey(key));
}

KResult regQueryValue(RegKey key, const wstring& name, std::uint32_t* type, void* data, std::uint32_t* size) {
    DWORD t = REG_NONE;
    DWORD s = size ? *size : 0;
    LONG status =
        RegQueryValueExW(hkey(key), name.c_str(), nullptr, &t, static_cast<BYTE*>(data), size ? &s : nullptr);
    if (type) *type = t;
    if (size) *size = s;
    return answer(status, kQueryValue);
}

KResult regOpenCurrentUser(std::uint32_t access, RegKey* out) {
    if (!out) return answer(ERROR_INVALID_PARAMETER, kOpenCurrentUser);
    HKEY opened = nullptr;
    LONG status = RegOpenCurrentUser(access, &opened);
    *out = status == ERROR_SUCCESS ? opened : nullptr;
    return answer(status, kOpenCurrentUser);
}

// The system's registry tells no change without a notification of its own.
std::uint64_t registryGeneration() { return 0; }

RegistryLookWindow::RegistryLookWindow() = default;
RegistryLookWindow::~RegistryLookWindow() = default;

}  // namespace vccbs::platform
