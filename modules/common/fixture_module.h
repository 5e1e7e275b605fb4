// What the fixture modules share: the export macro, the UTF-16 unit that
// crosses the module boundary (wchar_t on Windows, char16_t elsewhere), and the
// folder the module itself was loaded from, where each reads its script.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
namespace fixture {
typedef wchar_t Unit;
}
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
namespace fixture {
typedef char16_t Unit;
}
#endif

namespace fixture {

// The file of the module that holds this code, as the loader names it: on
// POSIX a module the library checked and loaded is a sealed copy named
// "/proc/self/fd/N", which can be read but says nothing of the module's folder.
inline std::string ownFile() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ownFile), &self);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, MAX_PATH);
    return path;
#else
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&ownFile), &info);
    return info.dli_fname ? info.dli_fname : "";
#endif
}

// The folder of the module that holds this code ("." when it cannot be told).
// A module loaded through /proc/self/fd/N is placed by that link's target.
inline std::string ownFolder() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ownFolder), &self);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, MAX_PATH);
    std::string p = path;
    const std::size_t cut = p.find_last_of("\\/");
#else
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&ownFolder), &info);
    std::string p = info.dli_fname ? info.dli_fname : "";
    char resolved[PATH_MAX];
    if (!p.empty() && realpath(p.c_str(), resolved)) p = resolved;
    const std::size_t cut = p.rfind('/');
#endif
    return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

}  // namespace fixture
