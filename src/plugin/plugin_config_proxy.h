// The proxy to the suite's plugin-configuration module: finds the module (the
// plugin platform's registry entry, else its default place in the
// installation), has it checked, loads it once and forwards queries to it.
#ifndef VCCBS_PLUGIN_PLUGIN_CONFIG_PROXY_H
#define VCCBS_PLUGIN_PLUGIN_CONFIG_PROXY_H

#include <atomic>
#include <mutex>
#include <string>

#include "platform/types.h"
#include "plugin/plugin_config_load.h"
#include "util/result.h"

namespace vccbs {

class KPluginConfigProxyHandle {
public:
    // loader: owned; null makes a KWinPluginConfigLoad (tests hand in their own).
    explicit KPluginConfigProxyHandle(KPluginConfigLoad* loader = nullptr);
    virtual ~KPluginConfigProxyHandle();
    KPluginConfigProxyHandle(const KPluginConfigProxyHandle&) = delete;
    KPluginConfigProxyHandle& operator=(const KPluginConfigProxyHandle&) = delete;

    // Where the module places the plugin for the application; empty when it is
    // not configured, no module can be loaded, or anything on the way fails
    // (memory included): nothing is thrown.
    platform::wstring getPluginPath(const char* applicationName, const char* pluginName, bool flag);

    // Why the module is not loaded, as the last load step found: success once
    // it is, else the check's reason (checkPathValidity) or the load's
    // (KPluginConfigLoad::loadDll); KResult::kNotFound ("plugin proxy: no load
    // tried") before any step ran. getPluginPath answers empty then.
    KResult loadResult();

private:
    platform::wstring query(const char* applicationName, const char* pluginName, bool flag);
    void ensureInit();
    bool needLoad();
    void ensureDllPath();
    platform::wstring getPluginConfigVersion();
    void releaseString(const platform::wchar** text);
    void dcUninit();
    void resetFuncPointer();

    // The load step runs under m_mutex; queries read the export pointers and the
    // flags without it, hence atomics (written before m_loaded is published).
    std::mutex m_mutex;
    platform::wstring m_dllPath;
    std::atomic<PfnGetPluginConfigVersion> m_pfnGetPluginConfigVersion{nullptr};
    std::atomic<PfnReleaseString> m_pfnReleaseString{nullptr};
    std::atomic<PfnIsPluginConfiged> m_pfnIsPluginConfiged{nullptr};
    std::atomic<PfnGetPluginPath> m_pfnGetPluginPath{nullptr};
    std::atomic<PfnHasPlugin> m_pfnHasPlugin{nullptr};
    std::atomic<PfnDcUninit> m_pfnDcUninit{nullptr};
    std::atomic<PfnGetPluginResourcePath> m_pfnGetPluginResourcePath{nullptr};
    std::atomic<bool> m_productVersionChanged{false};
    KResult m_loadResult = KResult::failure(KResult::kNotFound, "plugin proxy: no load tried");  // m_mutex
    KPluginConfigLoad* m_loader = nullptr;
    std::atomic<bool> m_loaded{false};
};

// The process-wide proxy, created on first use and never destroyed.
KPluginConfigProxyHandle* pluginConfigProxy();

// pluginConfigProxy()->getPluginPath, or empty when there is no proxy; throws nothing.
platform::wstring getPluginPath(const std::string& applicationName, const char* pluginName, bool flag);

// The module folder of the registry value "dllPath": Base64 of AES-128-CBC
// ciphertext of UTF-8 text, decrypted with the plugin-path key and IV; empty
// when it does not decrypt.
platform::wstring decryptDllPath(const platform::wstring& value);

// installDirectory + "\addons\vpluginconfigcenter\vpluginconfigcenter64.dll"
// (".so" and "/" on POSIX).
platform::wstring defaultDllPath();

}  // namespace vccbs

#endif
