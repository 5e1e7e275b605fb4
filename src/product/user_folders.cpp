#include "product/user_folders.h"

#include <mutex>

#include "platform/folders.h"
#include "product/base_config.h"
#include "product/package_shim.h"
#include "product/registry_access.h"
#include "product/registry_paths.h"
#include "product/shell_folders.h"
#include "util/no_destructor.h"

namespace vccbs {

using platform::wchar;
using platform::wstring;

namespace {

constexpr int kAppData = 26;  // CSIDL_APPDATA
constexpr unsigned kFolderUnits = 260;
constexpr int kRegistryAttempts = 10;

// A folder found once and kept; empty until then. The lock guards the text only:
// the search runs outside it, so a slow registry search (a missing value costs
// about a second) never blocks callers that find the folder kept.
struct FolderCache {
    std::mutex mutex;
    wstring folder;

    bool get(wstring& out) {
        std::lock_guard<std::mutex> lock(mutex);
        out = folder;
        return !out.empty();
    }
    void put(const wstring& found) {
        if (found.empty()) return;
        std::lock_guard<std::mutex> lock(mutex);
        folder = found;
    }
};

FolderCache& appDataCache() {
    static KNoDestructor<FolderCache> cache;
    return *cache;
}

FolderCache& packagedCache() {
    static KNoDestructor<FolderCache> cache;
    return *cache;
}

}  // namespace

wstring specialFolderPath(int csidl) {
    bool impersonated = false;
    impersonateInteractiveUser(impersonated);
    wchar buffer[kFolderUnits] = {};
    // Either call's answer is ignored: the buffer speaks.
    if (!baseSupport("GetWinSpecialFoldersFromReg"))
        platform::shellSpecialFolder(csidl, buffer, kFolderUnits);
    else
        folderFromRegistry(csidl, buffer, kFolderUnits, kRegistryAttempts);
    buffer[kFolderUnits - 1] = 0;
    wstring folder(buffer);
    revertImpersonation(impersonated);
    return folder;
}

wstring packagedAppDataPath() {
    wstring folder;
    if (packagedCache().get(folder)) return folder;
    folder = readUserOrMachineString(kSuitePackagedKey, VCCBS_W("Appdata"), true);
    if (folder.empty()) {
        platform::ProcAddress found = nullptr;
        if (packageShim().getProc("appDataPath", found)) {
            const qn_utf16_char* text = reinterpret_cast<AppDataPathProc>(found)(0);
            if (text) folder = wstring(text);
        }
    }
    packagedCache().put(folder);
    return folder;
}

wstring userAppDataFolder() {
    wstring folder;
    if (appDataCache().get(folder)) return folder;
    folder = isPackagedProcess() ? packagedAppDataPath() : specialFolderPath(kAppData);
    appDataCache().put(folder);
    return folder;
}

}  // namespace vccbs
