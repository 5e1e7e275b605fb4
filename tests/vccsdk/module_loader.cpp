/*
 * Fetches a module's two exports by name and edits environment variables, through Windows or POSIX
 * calls. A failed load leaves both pointers null and a missing export leaves its own null, so ok()
 * must be checked before either is called.
 */
#include "module_loader.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vccsdk_test {

SdkModule loadSdkModule(const std::string& path) {
    SdkModule m;
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) return m;
    m.create = reinterpret_cast<CCCreateHandlerCallback>(
        reinterpret_cast<void*>(GetProcAddress(h, "createCCHandlerCallback")));
    m.destroy = reinterpret_cast<CCDeleteHandlerCallback>(
        reinterpret_cast<void*>(GetProcAddress(h, "deleteCCHandlerCallback")));
#else
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return m;
    m.create = reinterpret_cast<CCCreateHandlerCallback>(dlsym(h, "createCCHandlerCallback"));
    m.destroy = reinterpret_cast<CCDeleteHandlerCallback>(dlsym(h, "deleteCCHandlerCallback"));
#endif
    return m;
}

void setEnv(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    // The C runtime keeps its own copy of the environment, so both are updated.
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
    _putenv_s(name.c_str(), value.c_str());
#else
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace vccsdk_test
