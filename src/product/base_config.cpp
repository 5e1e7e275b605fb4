#include "product/base_config.h"

#include "product/install.h"
#include "strings/convert.h"

namespace vccbs {

namespace {

typedef bool (*SupportProc)(const char*);
typedef const char* (*ValueProc)(const char*, const char*, bool*);

// Loaded once, never freed; a failed load is not retried. The module is code the
// process runs, so its folder comes from the process's own user and the machine
// hive, never from the desktop user's hive (which a less privileged user controls
// when the process runs elevated or as a service).
struct BaseModule {
    platform::ModuleHandle handle = nullptr;
    KResult reason;  // why handle is null
};

const BaseModule& baseModule() {
    static const BaseModule module = [] {
        BaseModule loaded;
        platform::wstring dir;
        loaded.reason = locateInstallDirectory(false, dir);
        if (!loaded.reason) return loaded;
        // "/" on every platform, as the module's place is written.
        loaded.reason = platform::loadModule(
            dir + asciiToWide("/vbaseconfigcenter64") + asciiToWide(platform::moduleSuffix()), loaded.handle);
        return loaded;
    }();
    return module;
}

}  // namespace

KResult baseConfigModule(platform::ModuleHandle& module) {
    const BaseModule& base = baseModule();
    module = base.handle;
    return base.reason;
}

platform::ProcAddress baseConfigProc(const char* exportName) {
    platform::ModuleHandle module = baseModule().handle;
    return module ? platform::findExport(module, exportName) : nullptr;
}

bool baseSupport(const char* name) {
    static const SupportProc support = reinterpret_cast<SupportProc>(baseConfigProc("support"));
    return support ? support(name) : true;
}

const char* baseValue(const char* key, const char* field, bool* ok) {
    static const ValueProc value = reinterpret_cast<ValueProc>(baseConfigProc("value"));
    if (!value) {
        if (ok) *ok = false;
        return "";
    }
    const char* result = value(key, field, ok);
    return result ? result : "";
}

}  // namespace vccbs
