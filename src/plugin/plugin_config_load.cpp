#include "plugin/plugin_config_load.h"

#include "platform/errors.h"
#include "plugin/util.h"

namespace vccbs {

KPluginConfigLoad::~KPluginConfigLoad() = default;

void KPluginConfigLoad::adoptCheckedFile(platform::OpenedFile& file, const platform::wstring& path) {
    m_checkedFile.takeFrom(file);
    m_checkedPath = path;
}

template <class Pfn>
void KWinPluginConfigLoad::resolve(Pfn* out, const char* name) {
    // Read once into a local, so that the null test and the lookup use the same handle.
    const platform::ModuleHandle module = m_module.load();
    if (!out || !name || !module) return;
    *out = reinterpret_cast<Pfn>(platform::findExport(module, name));
}

void KWinPluginConfigLoad::resolveIsPluginConfiged(PfnIsPluginConfiged* out, const char* name) {
    resolve(out, name);
}
void KWinPluginConfigLoad::resolveDcUninit(PfnDcUninit* out, const char* name) { resolve(out, name); }
void KWinPluginConfigLoad::resolveGetPluginPath(PfnGetPluginPath* out, const char* name) {
    resolve(out, name);
}
void KWinPluginConfigLoad::resolveHasPlugin(PfnHasPlugin* out, const char* name) { resolve(out, name); }
void KWinPluginConfigLoad::resolveGetPluginConfigVersion(PfnGetPluginConfigVersion* out, const char* name) {
    resolve(out, name);
}
void KWinPluginConfigLoad::resolveReleaseString(PfnReleaseString* out, const char* name) {
    resolve(out, name);
}
void KWinPluginConfigLoad::resolveGetPluginResourcePath(PfnGetPluginResourcePath* out, const char* name) {
    resolve(out, name);
}

bool KWinPluginConfigLoad::isLoaded() { return m_module.load() != nullptr; }

KResult KWinPluginConfigLoad::loadDll(const platform::wchar* path) {
    if (!path) {
        pluginLog("KPluginConfigProxy::loadDll, dll path is empty.\n");
        return KResult::failure(platform::kErrorInvalidParameter, "plugin load: no path");
    }
    // The file that passed the checks is loaded, not whatever the path names now.
    platform::ModuleHandle module = nullptr;
    const KResult loaded = m_checkedFile.isOpen() && m_checkedPath == path
                               ? platform::loadOpenedModule(m_checkedFile, module)
                               : platform::loadModule(platform::wstring(path), module);
    m_checkedFile.close();
    m_checkedPath.clear();
    m_module = module;
    if (!loaded) pluginLog("KPluginConfigProxy::loadDll, dll is load failed.\n");
    return loaded;
}

}  // namespace vccbs
