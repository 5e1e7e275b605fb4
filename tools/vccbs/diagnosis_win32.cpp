// The host's diagnosis checks on Windows: the store module beside the program,
// its load with LoadLibraryW, and the device-key lock of crypt mode 1 in
// %LOCALAPPDATA%\vccbs\ (LockFileEx).
#include <windows.h>

#include <shlobj.h>

#include "diagnosis.h"
#include "diagnosis_platform.h"

namespace vccbs_host {

namespace fs = std::filesystem;

namespace {

fs::path programPath() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return fs::path();
    buffer.resize(n);
    return fs::path(buffer);
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The system's text for an error code, on one line.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return (message.empty() ? std::string("error") : utf8(message)) + " (error " + std::to_string(code) + ")";
}

}  // namespace

fs::path defaultStoreModulePath() {
    const fs::path program = programPath();
    if (program.empty()) return fs::path();
    return program.parent_path() / "addons" / "vccsdk" / "vccsdk.dll";
}

std::string moduleLoadError(const fs::path& module) {
    // The library loads the module with these flags; a module it already holds
    // is only counted once more, never loaded a second time.
    HMODULE handle = LoadLibraryW(module.wstring().c_str());
    if (!handle) return systemMessage(GetLastError());
    for (const char* name : detail::kHandlerExports)
        if (!GetProcAddress(handle, name)) return "it lacks the export " + std::string(name);
    return std::string();
}

// Windows keeps the device key in the user's key store, which needs no variable.
std::string missingKeyStoreHint() { return std::string(); }

std::string heldDeviceKeyLock() {
    wchar_t base[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
        return std::string();
    const std::wstring path = std::wstring(base) + L"\\vccbs\\devicekey.lock";
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    OVERLAPPED at = {};
    bool held = false;
    if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        UnlockFileEx(file, 0, 1, 0, &at);
    } else {
        held = GetLastError() == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(file);
    return held ? utf8(path) : std::string();
}

}  // namespace vccbs_host
