// The store's location on Windows (store_location_platform.h).
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "store_location_platform.h"

namespace vccsdk {

namespace fs = std::filesystem;
using detail::quoted;

namespace {

// The process environment itself (what CreateProcessW handed over, or what the
// host set since), not the C run time's copy.
std::wstring environmentVariable(const wchar_t* name) {
    // With no buffer the call answers the size including the closing NUL, and 0 for an unset
    // variable.
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring v(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, &v[0], n);
    // On success got leaves out the NUL: a value of 4 characters gives n = 5 and got = 4. If the
    // variable grew between the two calls, got is the larger size now needed, and the result is
    // empty rather than cut.
    v.resize(got < n ? got : 0);
    return v;
}

std::string toUtf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string narrowVariable(const wchar_t* name) { return toUtf8(environmentVariable(name)); }

}  // namespace

fs::path detail::storePath() {
    const std::wstring named = environmentVariable(L"VCCSDK_STORE");
    if (!named.empty()) return fs::path(named);
    const std::wstring base = environmentVariable(L"LOCALAPPDATA");
    // prepareStoreFile turns the empty path into the kNoLocation message.
    if (base.empty()) return fs::path();
    return fs::path(base) / L"vccsdk" / L"store.db";
}

std::string detail::pathText(const fs::path& p) { return toUtf8(p.wstring()); }
// The longest path Windows takes (in UTF-16 units), with the \\?\ prefix.
const std::size_t detail::kMaxPathUnits = 32767;
const char* const detail::kNoLocation = "no store location: set VCCSDK_STORE or LOCALAPPDATA";

bool detail::openFolder(const fs::path& folder, const std::string& file, std::string& error) {
    std::error_code ec;
    // An existing folder makes this return false too, so success is judged by whether the folder
    // is there afterwards.
    fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec)) return true;
    error = "store " + quoted(file) + ": cannot create the folder " + quoted(detail::pathText(folder)) +
            ": " + ec.message();
    return false;
}
// This and restrictCompanions do nothing here; they exist because prepareStoreFile calls them on
// both platforms.
bool detail::checkFile(const std::string&, std::string&) { return true; }
void detail::restrictCompanions(const std::string&) {}

std::string environmentSetting(const char* name) {
    // Widens char by char, which is right for ASCII names only.
    return narrowVariable(std::wstring(name, name + std::strlen(name)).c_str());
}

std::string userName() { return narrowVariable(L"USERNAME"); }

ConfRead readModuleConf(std::string& text, bool& openToOthers) {
    openToOthers = false;
    HMODULE self = nullptr;
    // Looks the module up by an address inside it, since a null name would give the host's
    // executable. The reference count stays as it was, so no FreeLibrary is due.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&readModuleConf), &self))
        return ConfRead::kNone;
    std::wstring name(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, &name[0], static_cast<DWORD>(name.size()));
    // A path that does not fit is cut and n equals the buffer size, so it counts as no settings
    // file.
    if (n == 0 || n >= name.size()) return ConfRead::kNone;
    name.resize(n);
    return detail::confOutcome(
        readRegularFile(detail::pathText(fs::path(name).parent_path() / L"vccsdk.conf"),
                        detail::kMaxConfBytes, text, openToOthers));
}
}  // namespace vccsdk
