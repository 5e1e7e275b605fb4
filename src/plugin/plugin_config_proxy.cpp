#include "plugin/plugin_config_proxy.h"

#include <new>
#include <vector>

#include "crypt/base64.h"
#include "crypt/cbc_cipher.h"
#include "crypt/settings.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "plugin/plugin_check.h"
#include "plugin/util.h"
#include "product/install.h"
#include "product/registry_paths.h"
#include "strings/convert.h"
#include "util/no_destructor.h"

namespace vccbs {

using platform::wchar;
using platform::wstring;

namespace {

const wchar* const kEntryKey = kPluginEntryKeyW.text;

std::string narrow(const wstring& text) { return wideToAcp(text.data(), text.size()); }

wstring moduleFileName() {
    return asciiToWide("vpluginconfigcenter64") + asciiToWide(platform::moduleSuffix());
}

// The key and IV of "dllPath", each up to its first NUL (the settings refuse a
// NUL byte, so this keeps all 16 bytes).
const std::string& pathKey() {
    static const KNoDestructor<std::string> key(settingValue(Setting::pluginPathKey).c_str());
    return *key;
}
const std::string& pathIv() {
    static const KNoDestructor<std::string> iv(settingValue(Setting::pluginPathIv).c_str());
    return *iv;
}

wstring copyText(const wchar* text) { return text ? wstring(text) : wstring(); }

// One export through the loader's resolve step into the proxy's slot (null when
// the step leaves it: no module, or the export is missing).
template <class Pfn>
void resolveInto(KPluginConfigLoad& loader, void (KPluginConfigLoad::*step)(Pfn*, const char*),
                 const char* name, std::atomic<Pfn>& slot) {
    Pfn resolved = nullptr;
    (loader.*step)(&resolved, name);
    slot.store(resolved);
}

}  // namespace

wstring defaultDllPath() {
    const wstring install = installDirectory(false);
    // An empty path is passed on as it is, and checkPathValidity refuses it.
    if (install.empty()) return wstring();
    const wstring folder = platform::joinPath(platform::joinPath(install, asciiToWide("addons")),
                                              asciiToWide("vpluginconfigcenter"));
    return platform::joinPath(folder, moduleFileName());
}

wstring decryptDllPath(const wstring& value) {
    const wstring text = copyText(value.c_str());  // up to its first NUL
    if (text.empty()) return wstring();
    const std::string base64 = wideToUtf8(text.data(), text.size());
    // The extra byte keeps the buffer from being empty when the decoded length is 0. As an example
    // of the sizes, 24 Base64 characters ending in "==" carry 16 bytes, one AES block.
    std::vector<unsigned char> bytes(base64DecodedLength(base64.size()) + 1);
    const std::size_t count = base64Decode(base64.data(), base64.size(), bytes.data());
    std::string plain;
    // The ciphertext is built with its byte count because it may contain NUL bytes, which would
    // cut a C string short.
    if (!aesCbcDecrypt(pathKey(), pathIv(), std::string(reinterpret_cast<const char*>(bytes.data()), count),
                       plain))
        return wstring();
    const WideString wide = utf8ToWide(plain.c_str(), -1);  // up to its first NUL
    return wstring(wide.c_str(), wide.size());
}

// If the allocation fails m_loader stays null; getPluginPath tests for that and answers empty.
KPluginConfigProxyHandle::KPluginConfigProxyHandle(KPluginConfigLoad* loader)
    : m_loader(loader ? loader : new (std::nothrow) KWinPluginConfigLoad()) {}

KPluginConfigProxyHandle::~KPluginConfigProxyHandle() { delete m_loader; }

wstring KPluginConfigProxyHandle::getPluginPath(const char* applicationName, const char* pluginName,
                                                bool flag) {
    // No failure leaves the proxy as an exception: memory running out in a
    // check, a copy or a log line gives the empty answer of "not configured".
    try {
        return query(applicationName, pluginName, flag);
    } catch (...) {
        return wstring();
    }
}

wstring KPluginConfigProxyHandle::query(const char* applicationName, const char* pluginName, bool flag) {
    if (!m_loader) return wstring();
    ensureInit();
    const PfnGetPluginPath query = m_pfnGetPluginPath.load();
    if (!query) {
        pluginLog("KPluginConfigProxy::getPluginPath, load interface failed.\n");
        return wstring();
    }
    const wchar* path = nullptr;
    query(applicationName ? applicationName : "", pluginName ? pluginName : "", flag, &path);
    if (!path) return wstring();
    const wstring result = copyText(path);
    releaseString(&path);
    return result;
}

KResult KPluginConfigProxyHandle::loadResult() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loadResult;
}

void KPluginConfigProxyHandle::releaseString(const wchar** text) {
    const PfnReleaseString release = m_pfnReleaseString.load();
    if (!release) {
        pluginLog("KPluginConfigProxy::releaseString, load interface failed.\n");
        return;
    }
    release(text);
}

// A missing export gives an empty text, which needLoad then compares like a version.
wstring KPluginConfigProxyHandle::getPluginConfigVersion() {
    const PfnGetPluginConfigVersion ask = m_pfnGetPluginConfigVersion.load();
    if (!ask) {
        pluginLog("KPluginConfigProxy::getPluginConfigVersion, load interface failed.\n");
        return wstring();
    }
    const wchar* version = nullptr;
    ask(&version);
    const wstring result = copyText(version);
    releaseString(&version);
    return result;
}

void KPluginConfigProxyHandle::dcUninit() {
    const PfnDcUninit uninit = m_pfnDcUninit.load();
    if (!uninit) {
        pluginLog("KPluginConfigProxy::dcUninit, load interface failed.\n");
        return;
    }
    uninit();
}

void KPluginConfigProxyHandle::ensureInit() {
    if (!needLoad() || m_loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_loaded.load(std::memory_order_acquire) || !m_loader) return;
    platform::OpenedFile checked;
    {
        // The path is chosen and checked from one look at the registry.
        platform::RegistryLookWindow window;
        ensureDllPath();
        m_loadResult = checkPathValidity(m_dllPath, &checked);
    }
    if (!m_loadResult) {
        pluginLog(
            "KPluginConfigProxy::ensureInit, m_dllPath checkPathValidity return false, so no load dll.\n");
        return;
    }
    resetFuncPointer();
    // The file that passed the checks, still open, is the one loaded.
    m_loader->adoptCheckedFile(checked, m_dllPath);
    m_loadResult = m_loader->loadDll(m_dllPath.c_str());
    const bool loaded = m_loadResult.ok();
    resolveInto(*m_loader, &KPluginConfigLoad::resolveGetPluginConfigVersion, "getPluginConfigVersion",
                m_pfnGetPluginConfigVersion);
    resolveInto(*m_loader, &KPluginConfigLoad::resolveReleaseString, "releaseString", m_pfnReleaseString);
    resolveInto(*m_loader, &KPluginConfigLoad::resolveIsPluginConfiged, "isPluginConfiged",
                m_pfnIsPluginConfiged);
    resolveInto(*m_loader, &KPluginConfigLoad::resolveGetPluginPath, "getPluginPath", m_pfnGetPluginPath);
    resolveInto(*m_loader, &KPluginConfigLoad::resolveHasPlugin, "hasPlugin", m_pfnHasPlugin);
    resolveInto(*m_loader, &KPluginConfigLoad::resolveDcUninit, "dcUninit", m_pfnDcUninit);
    resolveInto(*m_loader, &KPluginConfigLoad::resolveGetPluginResourcePath, "getPluginResourcePath",
                m_pfnGetPluginResourcePath);
    m_loaded.store(loaded, std::memory_order_release);
}

// Clears the proxy's pointers only; m_loaded and the loader's module handle are not touched.
void KPluginConfigProxyHandle::resetFuncPointer() {
    pluginLog(
        "KPluginConfigProxy::resetFuncPointer, ensure need to reload dll, so reset old function pointer.\n");
    m_pfnGetPluginConfigVersion = nullptr;
    m_pfnReleaseString = nullptr;
    m_pfnIsPluginConfiged = nullptr;
    m_pfnGetPluginPath = nullptr;
    m_pfnHasPlugin = nullptr;
    m_pfnDcUninit = nullptr;
    m_pfnGetPluginResourcePath = nullptr;
}

bool KPluginConfigProxyHandle::needLoad() {
    // Without a loaded module the answer is settled here, so the code below can ask the module for
    // its version.
    if (!m_loader || !m_loader->isLoaded()) return true;
    if (isTerminalProcess()) {
        pluginLog(
            "KPluginConfigProxy::needLoad, current process belongs to tovra terminal, no need to reload "
            "dll.\n");
        return false;
    }
    const wstring iniVersion = readRegString(kEntryKey, VCCBS_W("iniVersion"));
    pluginLog("KPluginConfigProxy::needLoad, regKey iniVersion is %s", narrow(iniVersion).c_str());
    if (iniVersion.empty() && m_dllPath == defaultDllPath()) {
        pluginLog(
            "KPluginConfigProxy::needLoad, regKey iniVersion is empty, but dllPath doesn't change, so no "
            "need to "
            "reload dll.\n");
        return false;
    }
    // The texts are compared for equality only: a lower iniVersion counts as different, and so do
    // "1.0" and "1.0.0".
    if (iniVersion != getPluginConfigVersion()) {
        m_productVersionChanged = false;
        return true;
    }
    if (readRegString(kEntryKey, VCCBS_W("tovraVersion")) == productVersion()) return false;
    pluginLog(
        "KPluginConfigProxy::needLoad, regKey iniVersion is the same, but tovraVersion is different, so need "
        "to "
        "reload dll.\n");
    m_productVersionChanged = true;
    dcUninit();
    return true;
}

void KPluginConfigProxyHandle::ensureDllPath() {
    const wstring folder = decryptDllPath(readRegString(kEntryKey, VCCBS_W("dllPath")));
    // No separator is added, so the decrypted folder must end with one: "C:\x\" gives
    // "C:\x\vpluginconfigcenter64.dll". An empty folder stays empty rather than becoming a bare
    // file name.
    const wstring candidate = folder.empty() ? wstring() : folder + moduleFileName();
    pluginLog("KPluginConfigProxy::needLoad, regKey dllPath is %s", narrow(candidate).c_str());
    // While m_productVersionChanged is set the candidate is not even checked and the default path
    // is taken. An empty candidate fails the check and ends there too.
    if (!m_productVersionChanged && checkPathValidity(candidate))
        m_dllPath = candidate;
    else
        m_dllPath = defaultDllPath();
    pluginLog("KPluginConfigProxy::ensureDllPath, ready to load dll, m_dllPath:%s\n",
              narrow(m_dllPath).c_str());
}

KPluginConfigProxyHandle* pluginConfigProxy() {
    static KNoDestructor<KPluginConfigProxyHandle> proxy;
    return proxy.get();
}

wstring getPluginPath(const std::string& applicationName, const char* pluginName, bool flag) {
    KPluginConfigProxyHandle* proxy = pluginConfigProxy();
    if (!proxy) return wstring();
    try {
        return proxy->getPluginPath(applicationName.c_str(), pluginName, flag);
    } catch (...) {
        return wstring();
    }
}

}  // namespace vccbs
