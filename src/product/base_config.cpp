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
platform::ModuleHandle baseModule() {
    static const platform::ModuleHandle module = []() -> platform::ModuleHandle {
        platform::wstring dir = installDirectory(false);
        if (dir.empty()) return nullptr;
        // "/" on every platform, as the module's place is written.
        platform::ModuleHandle loaded = nullptr;
        platform::loadModule(dir + asciiToWide("/vbaseconfigcenter64") + asciiToWide(platform::moduleSuffix()),
                             loaded);
        return loaded;
    }();
    return module;
}

}  // namespace

platform::ProcAddress baseConfigProc(const char* exportName) {
    platform::ModuleHandle module = baseModule();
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
