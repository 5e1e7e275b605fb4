// The loader of the plugin-configuration module: loads it once and resolves
// its exports into the proxy's typed fields.
#ifndef VCCBS_PLUGIN_PLUGIN_CONFIG_LOAD_H
#define VCCBS_PLUGIN_PLUGIN_CONFIG_LOAD_H

#include <atomic>

#include "platform/module.h"
#include "platform/open_file.h"
#include "platform/types.h"
#include "util/result.h"

namespace vccbs {

// The module's exports as the proxy calls them. Texts are UTF-16, owned by the
// module and given back through releaseString.
typedef void (*PfnGetPluginConfigVersion)(const platform::wchar** version);
typedef void (*PfnReleaseString)(const platform::wchar** text);
typedef bool (*PfnIsPluginConfiged)(const char* pluginName);
typedef void (*PfnGetPluginPath)(const char* applicationName, const char* pluginName, bool flag,
                                 const platform::wchar** path);
typedef bool (*PfnHasPlugin)(const char* pluginName);
typedef void (*PfnDcUninit)();
typedef void (*PfnGetPluginResourcePath)(const char* pluginName, const platform::wchar** path);

// The loader interface, in slot order. Each resolve step stores the export
// named name into *out when name is not null and a module is loaded (the export
// may be missing: null); otherwise *out is left as it is.
class KPluginConfigLoad {
public:
    virtual ~KPluginConfigLoad();
    virtual void resolveIsPluginConfiged(PfnIsPluginConfiged* out, const char* name) = 0;
    virtual void resolveDcUninit(PfnDcUninit* out, const char* name) = 0;
    virtual void resolveGetPluginPath(PfnGetPluginPath* out, const char* name) = 0;
    virtual void resolveHasPlugin(PfnHasPlugin* out, const char* name) = 0;
    virtual void resolveGetPluginConfigVersion(PfnGetPluginConfigVersion* out, const char* name) = 0;
    virtual void resolveReleaseString(PfnReleaseString* out, const char* name) = 0;
    virtual bool isLoaded() = 0;
    // Loads path; when the file that passed the checks is handed over first
    // (adoptCheckedFile), that open file itself is loaded. Answers success, or
    // kErrorInvalidParameter for no path ("plugin load: no path"), or the load's
    // reason (platform::loadOpenedModule / loadModule).
    virtual KResult loadDll(const platform::wchar* path) = 0;
    virtual void resolveGetPluginResourcePath(PfnGetPluginResourcePath* out, const char* name) = 0;

    // The open file the checks ran on, for the next loadDll of the same path.
    void adoptCheckedFile(platform::OpenedFile& file, const platform::wstring& path);

protected:
    platform::OpenedFile m_checkedFile;
    platform::wstring m_checkedPath;
};

class KWinPluginConfigLoad : public KPluginConfigLoad {
public:
    void resolveIsPluginConfiged(PfnIsPluginConfiged* out, const char* name) override;
    void resolveDcUninit(PfnDcUninit* out, const char* name) override;
    void resolveGetPluginPath(PfnGetPluginPath* out, const char* name) override;
    void resolveHasPlugin(PfnHasPlugin* out, const char* name) override;
    void resolveGetPluginConfigVersion(PfnGetPluginConfigVersion* out, const char* name) override;
    void resolveReleaseString(PfnReleaseString* out, const char* name) override;
    bool isLoaded() override;
    KResult loadDll(const platform::wchar* path) override;
    void resolveGetPluginResourcePath(PfnGetPluginResourcePath* out, const char* name) override;

private:
    template <class Pfn>
    void resolve(Pfn* out, const char* name);

    std::atomic<platform::ModuleHandle> m_module{nullptr};  // never freed; read by queries without a lock
};

}  // namespace vccbs

#endif
