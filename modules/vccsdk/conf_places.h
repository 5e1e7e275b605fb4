// Where the module's settings files are, in the order their settings win after
// the environment (see README.md, "Settings"): the user's own, the system's,
// then the one beside the module. Paths only, from values the caller reads (and
// the user database for a home), so that the command-line host names the files
// the module reads, in the module's order, from this one copy (etcd_conf.h reads
// them; the host's --version tells which store they choose).
#ifndef VCCSDK_CONF_PLACES_H
#define VCCSDK_CONF_PLACES_H

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace vccsdk {

// The name of every settings file.
inline const char* confFileName() { return "vccsdk.conf"; }

// The user's home folder: homeVariable ($HOME) when it is an absolute path,
// else the user database's; "" when neither is (and on Windows).
inline std::string userHomeFrom(const std::string& homeVariable) {
#if defined(_WIN32)
    (void)homeVariable;
    return std::string();
#else
    if (!homeVariable.empty() && homeVariable[0] == '/') return homeVariable;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[16384];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
#endif
}

// The user's own file: $XDG_CONFIG_HOME/vccsdk/vccsdk.conf when XDG_CONFIG_HOME
// is an absolute path, else <home>/.config/vccsdk/vccsdk.conf (home: $HOME when
// absolute, else the user database's; the caller finds it); on Windows
// %APPDATA%\vccsdk\vccsdk.conf. "" when there is none. Values as the
// environment holds them, "" when unset.
inline std::string userConfPathFrom(const std::string& xdgConfigHome, const std::string& home,
                                    const std::string& appData) {
#if defined(_WIN32)
    (void)xdgConfigHome;
    (void)home;
    return appData.empty() ? std::string() : appData + "\\vccsdk\\" + confFileName();
#else
    (void)appData;
    if (!xdgConfigHome.empty() && xdgConfigHome[0] == '/') return xdgConfigHome + "/vccsdk/" + confFileName();
    return home.empty() || home[0] != '/' ? std::string() : home + "/.config/vccsdk/" + confFileName();
#endif
}

// The system's file, <sysconfdir>/vccbs/vccsdk.conf (VCCSDK_SYSCONFDIR, the
// install's configuration folder); "" on Windows and in a build that names no
// such folder.
inline std::string systemConfPath() {
#if !defined(_WIN32) && defined(VCCSDK_SYSCONFDIR)
    return std::string(VCCSDK_SYSCONFDIR) + "/vccbs/" + confFileName();
#else
    return std::string();
#endif
}

enum class ConfPlace { kUser, kSystem, kBesideModule };

// The places in the order their settings win: a place without a file (an empty
// path) is left out. besideModule: the file beside the module ("" when unknown).
struct ConfFilePlace {
    ConfPlace place;
    std::string path;
};
inline std::vector<ConfFilePlace> confPlaces(const std::string& userConf, const std::string& besideModule) {
    std::vector<ConfFilePlace> places;
    if (!userConf.empty()) places.push_back({ConfPlace::kUser, userConf});
    const std::string system = systemConfPath();
    if (!system.empty()) places.push_back({ConfPlace::kSystem, system});
    if (!besideModule.empty()) places.push_back({ConfPlace::kBesideModule, besideModule});
    return places;
}

}  // namespace vccsdk

#endif  // VCCSDK_CONF_PLACES_H
