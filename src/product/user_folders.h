// The desktop user's roaming application-data folder, from the shell, from the
// registry's shell-folder values, or for a packaged process from the suite's
// settings or the packaged-app module.
#ifndef VCCBS_PRODUCT_USER_FOLDERS_H
#define VCCBS_PRODUCT_USER_FOLDERS_H

#include "platform/types.h"

namespace vccbs {

// The roaming application-data folder: packagedAppDataPath() for a packaged
// process, else specialFolderPath(26). A non-empty answer is kept for the rest
// of the process; an empty one is computed again at the next call.
platform::wstring userAppDataFolder();

// The special folder of csidl, looked up while the calling thread acts as the
// desktop user (impersonateInteractiveUser): from the shell when the base configuration's
// "GetWinSpecialFoldersFromReg" is off, else from the registry table
// (folderFromRegistry, 10 attempts; so with the module absent the registry is
// used). Empty when not found.
platform::wstring specialFolderPath(int csidl);

// A packaged process's folder: the "Appdata" value under
// "Software\Quarnel\Rerezu\6.0\Common\uwp" (desktop user's hive, then the
// machine's), else the text of pkgshim's appDataPath(0). A non-empty answer is
// kept; an empty one is computed again at the next call.
platform::wstring packagedAppDataPath();

}  // namespace vccbs

#endif
