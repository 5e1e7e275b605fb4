// The suite's registry keys that the product and environment code reads, in one
// place (key names are case-insensitive).
#ifndef VCCBS_PRODUCT_REGISTRY_PATHS_H
#define VCCBS_PRODUCT_REGISTRY_PATHS_H

#include "platform/types.h"

namespace vccbs {

// "InstallRoot" (user, then machine), "disablecustomconfigure" (the process's
// user only) and "Architecture" (the desktop user's hive only).
inline constexpr platform::wchar kSuiteCommonKey[] = VCCBS_W("Software\\Quarnel\\Rerezu\\6.0\\Common");
// "Appdata" of a packaged installation (user, then machine).
inline constexpr platform::wchar kSuitePackagedKey[] = VCCBS_W("Software\\Quarnel\\Rerezu\\6.0\\Common\\uwp");
// "LocationRoot" of the installer (user, then machine).
inline constexpr platform::wchar kSuiteUninstallKey[] =
    VCCBS_W("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quarnel Rerezu");

}  // namespace vccbs

#endif
