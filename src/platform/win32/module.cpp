#include "platform/module.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/debug.h"
#include "platform/open_file.h"
#include "util/no_destructor.h"

namespace vccbs::platform {

const char* moduleSuffix() { return ".dll"; }
char pathSeparator() { return '\\'; }
const char* executableSuffix() { return ".exe"; }

namespace {

// The one place where a load's outcome becomes the layer's answer: the loader's
// own reason, read before anything else can change it.
KResult loaded(HMODULE handle, ModuleHandle& module) {
    module = reinterpret_cast<ModuleHandle>(handle);
    if (handle) return KResult::success();
    const DWORD error = GetLastError();
    return KResult::failure(error ? error : ERROR_MOD_NOT_FOUND, "module: load");
}

}  // namespace

KResult loadModule(const std::string& acpPath, ModuleHandle& module) {
    module = nullptr;
    if (acpPath.empty()) return KResult::failure(kErrorInvalidParameter, "module: empty path");
    return loaded(LoadLibraryA(acpPath.c_str()), module);
}

KResult loadModule(const wstring& path, ModuleHandle& module) {
    module = nullptr;
    if (path.empty()) return KResult::failure(kErrorInvalidParameter, "module: empty path");
    return loaded(LoadLibraryW(path.c_str()), module);
}

KResult loadOpenedModule(OpenedFile& file, ModuleHandle& module) {
    module = nullptr;
    if (!file.isOpen()) return KResult::failure(kErrorInvalidParameter, "module: no open file");
    const KResult answer = loaded(LoadLibraryW(file.contentPath().c_str()), module);
    file.close();
    return answer;
}

ProcAddress findExport(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<ProcAddress>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)));
}

void pinLibrary() {
    HMODULE self = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name, so
    // the library finds itself whatever its file is called. PIN keeps it loaded until the process
    // ends, whatever number of FreeLibrary calls follow.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&pinLibrary)), &self);
}

namespace {

// GetModuleFileName answers the buffer's size when the path did not fit (the
// text it wrote is cut): that is a failure, never a shorter path.
bool executablePathFits(DWORD n, unsigned capacity) {
    if (n == 0) return false;
    if (n < capacity) return true;
    static std::atomic<bool> reported{false};  // once per process: several values ask for the path
    if (!reported.exchange(true)) debugOutput("vccbs: the program's path does not fit its buffer: no program folder\n");
    return false;
}

}  // namespace

std::string hostExecutablePathA(unsigned capacity) {
    if (capacity == 0) return std::string();
    std::vector<char> buffer(capacity + 1, '\0');
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), capacity);
    if (!executablePathFits(n, capacity)) return std::string();
    return std::string(buffer.data(), n);
}

wstring hostExecutablePathW(unsigned capacity) {
    if (capacity == 0) return wstring();
    std::vector<wchar_t> buffer(capacity + 1, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (!executablePathFits(n, capacity)) return wstring();
    return wstring(buffer.data(), n);
}

wstring libraryModuleFolder() { return wstring(); }

wstring systemDirectory() {
    wchar_t buffer[260] = {};
    UINT n = GetSystemDirectoryW(buffer, 260);
    // When the buffer is too small the call returns the size it needs, so 260 or more means that
    // nothing usable was written.
    if (n == 0 || n >= 260) return wstring();
    return wstring(buffer, n);
}

namespace {

typedef BOOL(WINAPI* VerQueryValueProc)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
typedef BOOL(WINAPI* GetFileVersionInfoProc)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef DWORD(WINAPI* GetFileVersionInfoSizeProc)(LPCWSTR, LPDWORD);

// version.dll from the system folder and the three calls, each found on first
// need. A null entry is tried again at the next need; nothing is freed. Entries
// are filled with atomic stores, so threads that fill one at once store the same
// value.
struct VersionApi {
    std::atomic<HMODULE> module{nullptr};
    std::atomic<FARPROC> verQueryValue{nullptr};
    std::atomic<FARPROC> getFileVersionInfo{nullptr};
    std::atomic<FARPROC> getFileVersionInfoSize{nullptr};
};

VersionApi& versionApi() {
    static KNoDestructor<VersionApi> api;
    return *api;
}

HMODULE loadVersionDll() {
    VersionApi& api = versionApi();
    HMODULE module = api.module.load();
    if (!module) {
        wstring dir = systemDirectory();
        if (dir.empty()) return nullptr;
        // The full path keeps the DLL search order out, so a version.dll beside the program is not
        // picked up. Two threads arriving together both load it and get the same handle; only its
        // load count is higher.
        module = LoadLibraryW((dir + L"\\version.dll").c_str());
        if (module) api.module.store(module);
    }
    return module;
}

FARPROC versionProc(std::atomic<FARPROC>& entry, const char* name) {
    FARPROC proc = entry.load();
    if (!proc) {
        HMODULE module = loadVersionDll();
        // Nothing is stored on failure, which leaves the entry null for the next attempt.
        if (!module) return nullptr;
        proc = GetProcAddress(module, name);
        if (proc) entry.store(proc);
    }
    return proc;
}

template <class T>
T as(FARPROC proc) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(proc));
}

}  // namespace

bool fileVersion(const wstring& path, std::uint16_t parts[4]) {
    // Cleared first, so every failure below leaves four zeros.
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    VersionApi& api = versionApi();
    auto sizeProc =
        as<GetFileVersionInfoSizeProc>(versionProc(api.getFileVersionInfoSize, "GetFileVersionInfoSizeW"));
    DWORD handle = 0;
    DWORD size = sizeProc ? sizeProc(path.c_str(), &handle) : 0;
    // At least one byte, so data() is a real address even when the file has no version information
    // and size is 0.
    std::vector<unsigned char> data(size ? size : 1);
    auto infoProc = as<GetFileVersionInfoProc>(versionProc(api.getFileVersionInfo, "GetFileVersionInfoW"));
    if (!infoProc || size == 0 || !infoProc(path.c_str(), 0, size, data.data())) return false;
    auto queryProc = as<VerQueryValueProc>(versionProc(api.verQueryValue, "VerQueryValueW"));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The root block "\\" is the fixed, language-independent part. info points into data, which
    // must therefore outlive its use.
    if (!queryProc || !queryProc(data.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    // Each DWORD holds two parts, high word first: 0x000A0002 in dwFileVersionMS gives 10 and 2.
    parts[0] = HIWORD(info->dwFileVersionMS);
    parts[1] = LOWORD(info->dwFileVersionMS);
    parts[2] = HIWORD(info->dwFileVersionLS);
    parts[3] = LOWORD(info->dwFileVersionLS);
    return true;
}

}  // namespace vccbs::platform
