// The settings of the etcd backend, resolved setting by setting, first found
// wins: the environment variable VCCSDK_ETCD_<NAME>, then the line NAME=value of
// the file vccsdk.conf beside the module (see README.md, "A shared store over
// etcd"). With no ENDPOINTS anywhere the module keeps the embedded store.
//
// Names: ENDPOINTS (comma-separated http:// or https:// URLs), PREFIX (default
// /vccbs/<user name>/, must end with "/"), CACERT, CERT, KEY (PEM files), USER
// and PASSWORD (both or neither), CONNECT_TIMEOUT_MS (default 1000),
// REQUEST_TIMEOUT_MS (one attempt at one endpoint; default 1000), DEADLINE_MS
// (the whole call, fail-over included; default 5000), RETRY_MS (how long the
// module answers offline after a call that no member answered; default 5000),
// MIRROR ("full", the default: the mirror copies the whole prefix and follows
// it with a watch, mirror_sync.h; "touched": it holds only what this machine
// read or wrote).
//
// Refused, each with one line that names the setting (never a credential):
// a malformed value or line (an endpoint's port must be 1 to 65535), an unknown
// name, a name given twice in the file, a password over http://, USER without
// PASSWORD (or the reverse), CERT without KEY, a file setting that names no
// readable regular file (opened without blocking: regular_file.h), and a
// PASSWORD in a vccsdk.conf that group or others may read.
#ifndef VCCSDK_ETCD_SETTINGS_H
#define VCCSDK_ETCD_SETTINGS_H

#include <functional>
#include <string>
#include <vector>

namespace vccsdk {

struct EtcdSettings {
    std::vector<std::string> endpoints;  // "http(s)://host:port", no trailing "/"
    std::string prefix;
    std::string caCert, cert, key;
    // The bytes of those PEM files, read once with the settings (a regular file
    // only): what the transport is given, so that no file is opened by name again.
    std::string caCertPem, certPem, keyPem;
    std::string user, password;
    long connectTimeoutMs = 1000;
    long requestTimeoutMs = 1000;
    long deadlineMs = 5000;
    long retryMs = 5000;
    bool fullMirror = true;
};

enum class SettingsOutcome { kNoEtcd, kEtcd, kRefused };

// One settings file, read (etcd_conf.h finds them).
struct ConfFile {
    std::string name;  // how a line names it: "vccsdk.conf beside the module", a path
    std::string text;
    bool openToOthers = false;  // group or others may read the file
};

// What the resolution reads from the system, so that it can be tested alone.
struct SettingsSources {
    std::function<std::string(const std::string& name)> environment;  // "" when unset
    std::vector<ConfFile> confs;  // the settings files found, in the order they win
    // The user for the default prefix, asked only when no prefix is set (it reads
    // the user database on POSIX); "" when unknown.
    std::function<std::string()> userName;
};

// Resolves the settings. kRefused sets error to one line for the debug output.
SettingsOutcome resolveEtcdSettings(const SettingsSources& sources, EtcdSettings& out, std::string& error);

}  // namespace vccsdk

#endif  // VCCSDK_ETCD_SETTINGS_H
