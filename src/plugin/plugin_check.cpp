#include "plugin/plugin_check.h"

#include <string>

#include "crypt/settings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/open_file.h"
#include "platform/paths.h"
#include "platform/signing.h"
#include "plugin/digest_list.h"
#include "plugin/util.h"
#include "product/base_config.h"
#include "product/install.h"
#include "product/user_folders.h"
#include "strings/convert.h"
#include "util/no_destructor.h"

namespace vccbs {

using platform::wchar;
using platform::wstring;

namespace {

constexpr unsigned kLongPathCapacity = 512;

std::string narrow(const wstring& text) { return wideToAcp(text.data(), text.size()); }

const wstring& normalizedInstallDir() {
    static const KNoDestructor<wstring> dir(normalizePath(installDirectory(false)));
    return *dir;
}

// "x64" from the installation's "Architecture", read once per process.
const wstring& poolPlatform() {
    static const KNoDestructor<wstring> name(
        asciiToWide(installArchitecture() == VCCBS_W("x64") ? "win-x64" : "win-i386"));
    return *name;
}

wstring poolProductName() {
    const char* value = baseValue("PluginPlatformProductName", "value", nullptr);
    wstring name;
    if (value && *value) {
        const WideString wide = utf8ToWide(value, -1);
        name.assign(wide.c_str(), wide.size());
    }
    // A value that is missing, empty or converts to nothing gives the default, so the pool path
    // has no empty component here.
    return name.empty() ? asciiToWide("tovra") : name;
}

wstring publisherName(Setting setting) {
    const std::string& bytes = settingValue(setting);
    const WideString wide = utf8ToWide(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
    return wstring(wide.c_str(), wide.size());
}

}  // namespace

wstring normalizePath(const wstring& path) {
    wstring p = path;
    // The length test keeps a lone quote from counting as both the opening and the closing one; a
    // bare pair of quotes becomes empty and returns below.
    if (p.size() >= 2 && p.front() == u'"' && p.back() == u'"') p = p.substr(1, p.size() - 2);
    if (p.empty()) return p;
    const wchar separator = static_cast<wchar>(platform::pathSeparator());
    bool dotted = false;
    for (wchar& c : p) {
        if (c == u'/') c = separator;
        // Only ASCII letters are folded; other letters keep their case.
        if (platform::pathsIgnoreCase() && c >= u'A' && c <= u'Z') c = static_cast<wchar>(c - u'A' + u'a');
        if (c == u'.') dotted = true;
    }
    // Without a dot there is no "." or ".." segment to resolve. The dot of a file extension also
    // leads to canonicalising, which is harmless: "c:\a\..\b.dll" becomes "c:\b.dll".
    if (!dotted) return p;
    wstring canonical;
    return platform::canonicalizePath(p, canonical) ? canonical : wstring();
}

wstring longPath(const wstring& path) { return platform::longPathName(path, kLongPathCapacity); }

bool isPathUnder(const wstring& dir, const wstring& path) {
    static const wstring kVerbatim = asciiToWide("\\\\?\\");
    const wstring stripped =
        path.compare(0, kVerbatim.size(), kVerbatim) == 0 ? path.substr(kVerbatim.size()) : path;
    const wstring longDir = longPath(dir);
    const wstring longFile = longPath(stripped);
    // An empty long form means the path could not be expanded, and it must not reach the prefix
    // test as if it were a folder.
    if (longDir.empty() || longFile.empty()) return false;
    return platform::pathIsPrefix(longDir, longFile);
}

bool isUnderInstallDir(const wstring& path) {
    return isPathUnder(normalizedInstallDir(), normalizePath(path));
}

wstring pluginPoolFolder() {
    const wstring appData = userAppDataFolder();
    if (appData.empty()) return wstring();
    const wstring sep(1, static_cast<wchar>(platform::pathSeparator()));
    return appData + sep + asciiToWide("Quarnel") + sep + poolProductName() + sep + asciiToWide("addons") +
           sep + asciiToWide("pool") + sep + poolPlatform();
}

bool isUnderPluginPool(const wstring& path) {
    const wstring pool = pluginPoolFolder();
    if (pool.empty()) return false;
    // Modules count as the pool's only when another user cannot have put them
    // there: a pool reached through another's link, or left open, is none.
    if (!isPathUnder(normalizePath(pool), normalizePath(path))) return false;
    return platform::isTrustedFolder(pool);
}

bool isPublisherTrusted(const wstring& path) {
    if (!platform::verifyFileTrust(path)) return false;
    wstring signer;
    if (!platform::signerDisplayName(path, signer)) return false;
    // The name must match exactly, case included, and it counts only because the signature was
    // verified first.
    return signer == publisherName(Setting::publisherName1) ||
           signer == publisherName(Setting::publisherName2);
}

namespace {

KResult runChecks(const wstring& path, platform::OpenedFile* checked) {
    if (path.empty()) {
        pluginLog("KPluginConfigProxy::checkPathValidity, dllPath is empty.\n");
        return KResult::failure(platform::kErrorInvalidParameter, "plugin check: no path");
    }
    // Open while the tests run; on POSIX a sealed copy, which is what is hashed
    // and, when checked is given, what the caller loads.
    platform::OpenedFile file;
    const KResult opened = file.openModule(path);
    if (!opened) {
        pluginLog("KPluginConfigProxy::checkPathValidity, dllPath:%s is not exists.\n", narrow(path).c_str());
        return opened;
    }
    // The opened file's own full path: where it lay, links resolved.
    const wstring real = file.resolvedPath();
    if (!isUnderInstallDir(real) && !isUnderPluginPool(real)) {
        pluginLog("KPluginConfigProxy::checkPathValidity, dllPath:%s is not safe.\n", narrow(path).c_str());
        return KResult::failure(platform::kErrorAccessDenied,
                                "plugin check: outside the installation and the pool");
    }
    if (!isPublisherTrusted(file.contentPath())) {
        const KResult listed = digestListAccepts(real, file.contentPath());
        if (!listed) {
            pluginLog("KPluginConfigProxy::checkPathValidity, dllFile:%s is not valid.\n",
                      narrow(path).c_str());
            return listed;
        }
    }
    if (checked) checked->takeFrom(file);
    return KResult::success();
}

}  // namespace

KResult checkPathValidity(const wstring& path, platform::OpenedFile* checked) {
    // A failure is an answer: memory running out on the way refuses the module.
    try {
        return runChecks(path, checked);
    } catch (...) {
        return KResult::failure(KResult::kOutOfMemory, "plugin check: failed on the way");
    }
}

}  // namespace vccbs
