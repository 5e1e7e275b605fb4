// The settings files of the etcd backend, in the order they win after the
// environment (see README.md, "Settings"; conf_places.h makes the paths):
//   1. the user's own: $XDG_CONFIG_HOME/vccsdk/vccsdk.conf (when XDG_CONFIG_HOME
//      is an absolute path), else ~/.config/vccsdk/vccsdk.conf; on Windows
//      %APPDATA%\vccsdk\vccsdk.conf. It must belong to the user, and neither
//      group nor others may write it (POSIX): mode 0600 is the one to give it.
//   2. the system's: <sysconfdir>/vccbs/vccsdk.conf (VCCSDK_SYSCONFDIR, the
//      install's configuration folder; POSIX only).
//   3. vccsdk.conf beside the module.
// Each is read as regular_file.h reads (without blocking, a regular file only,
// its first MiB). An absent file is passed over; a file that is there but
// cannot be read (no permission, not a regular file), or a user's file that
// another may change, makes the settings refused: the one line says which.
#ifndef VCCSDK_ETCD_CONF_H
#define VCCSDK_ETCD_CONF_H

#include <string>
#include <vector>

#include "etcd_settings.h"

namespace vccsdk {

// The user's settings file, "" when there is no home to put it in.
std::string userConfPath();

// The files found, in the order they win. False with one line in error.
bool readSettingsFiles(std::vector<ConfFile>& out, std::string& error);

}  // namespace vccsdk

#endif  // VCCSDK_ETCD_CONF_H
