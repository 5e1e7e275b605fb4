// The suite's registry keys that the library reads (and the packaging tool
// writes), in one place (key names are case-insensitive). A key that the tool
// also needs is written once, as narrow text (kName), and widened at compile
// time for the library's UTF-16 calls (kNameW.text).
#ifndef VCCBS_PRODUCT_REGISTRY_PATHS_H
#define VCCBS_PRODUCT_REGISTRY_PATHS_H

#include <cstddef>

#include "platform/types.h"

namespace vccbs {

// A narrow ASCII literal as the platform's UTF-16 text, made at compile time.
template <std::size_t N>
struct KWideLiteral {
    platform::wchar text[N];
};
template <std::size_t N>
constexpr KWideLiteral<N> widenLiteral(const char (&ascii)[N]) {
    KWideLiteral<N> wide{};
    for (std::size_t i = 0; i < N; ++i) wide.text[i] = static_cast<platform::wchar>(ascii[i]);
    return wide;
}

// "isSwitchNewSdk", which can switch the service off (the process's user).
inline constexpr char kSdkSwitchKey[] = "Software\\quarnel\\Rerezu\\6.0\\plugins\\vconfigcentersdk";
inline constexpr auto kSdkSwitchKeyW = widenLiteral(kSdkSwitchKey);
// "dllPath", "iniVersion" and "tovraVersion" of the plugin-configuration
// module; vccbs-pack plugin-path writes "dllPath".
inline constexpr char kPluginEntryKey[] = "Software\\quarnel\\Rerezu\\6.0\\plugins\\vpluginconfigentry";
inline constexpr auto kPluginEntryKeyW = widenLiteral(kPluginEntryKey);

// "logEnable" of the plugin manager: "true" turns the plugin layer's log on
// (the process's user).
inline constexpr platform::wchar kPluginMgrKey[] = VCCBS_W("Software\\quarnel\\Rerezu\\6.0\\common\\PluginMgr");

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
