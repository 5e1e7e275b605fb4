/*
 * Gathers the settings files that exist into a list of ConfFile, each with the name that later
 * error lines use for it. readSettingsFiles walks the places in order: a file with a path goes
 * through readOne, the one beside the module through readModuleConf. An absent file is skipped,
 * but the first unusable one ends the walk with an error, so a broken file is not silently passed
 * over for one that comes later.
 */
#include "etcd_conf.h"

#include "conf_places.h"
#include "regular_file.h"
#include "store_location.h"

namespace vccsdk {
namespace {

constexpr std::size_t kMaxConfBytes = std::size_t{1} << 20;

// Bytes are compared as unsigned char, so UTF-8 bytes from 0x80 up pass; as signed values they
// would fall below 0x20.
bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Keeps an error on one line: a path with a newline or another control character is replaced by
// "?" as a whole.
std::string shown(const std::string& path) { return printable(path) ? path : std::string("?"); }

// Reads one file into out; false with the line when it is there but not usable.
bool readOne(const std::string& path, const std::string& name, bool mustBeOwn, std::vector<ConfFile>& out,
             std::string& error) {
    ConfFile f;
    f.name = name;
    bool othersMayChange = false;
    // Without mustBeOwn no pointer is passed, so othersMayChange stays false and the check after
    // the switch cannot refuse the file.
    switch (readRegularFile(path, kMaxConfBytes, f.text, f.openToOthers,
                            mustBeOwn ? &othersMayChange : nullptr)) {
        case FileRead::kMissing:
            return true;
        case FileRead::kNotRegular:
            error = name + " is not a regular file (a FIFO, socket, device or folder)";
            return false;
        case FileRead::kUnreadable:
            error = name +
                    " is there but this user may not read it: give it to the user who runs the host (mode "
                    "0600), or use a file of that user's own";
            return false;
        case FileRead::kRead:
            break;
    }
    if (othersMayChange) {
        error =
            name + " belongs to another user or others may change it: it must be the user's own, mode 0600";
        return false;
    }
    out.push_back(std::move(f));
    return true;
}

}  // namespace

std::string userConfPath() {
#if defined(_WIN32)
    return userConfPathFrom(std::string(), std::string(), environmentSetting("APPDATA"));
#else
    return userConfPathFrom(environmentSetting("XDG_CONFIG_HOME"), userHomeFrom(environmentSetting("HOME")), std::string());
#endif
}

// On false, out may still hold the files read before the unusable one, so use it only after true.
bool readSettingsFiles(std::vector<ConfFile>& out, std::string& error) {
    out.clear();
    const std::string user = userConfPath();
    // The file beside the module is found by readModuleConf in the module's own folder.
    for (const ConfFilePlace& conf : confPlaces(user, confFileName())) {
        if (conf.place != ConfPlace::kBesideModule) {
            if (!readOne(conf.path, shown(conf.path), conf.place == ConfPlace::kUser, out, error)) return false;
            continue;
        }
        ConfFile beside;
        beside.name = "vccsdk.conf beside the module";
        switch (readModuleConf(beside.text, beside.openToOthers)) {
            case ConfRead::kNone:
                break;
            case ConfRead::kRead:
                out.push_back(std::move(beside));
                break;
            case ConfRead::kNotRegular:
                error = beside.name + " is not a regular file (a FIFO, socket, device or folder)";
                return false;
            case ConfRead::kUnreadable:
                error = beside.name +
                        " is there but this user may not read it: give it to the user who runs the host "
                        "(mode 0600), or use a file of that user's own (" +
                        shown(user) + ")";
                return false;
        }
    }
    return true;
}

}  // namespace vccsdk
