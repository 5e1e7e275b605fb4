// The XDG base directories that stand for the Windows application-data folders
// on POSIX, read from the environment at each call (nothing is kept, so a test or
// a host that changes the variables is answered with the new folders). Shared by
// the shell route (folders.cpp) and the registry emulation's shell-folder values,
// so that both routes name the same folder.
#ifndef VCCBS_PLATFORM_POSIX_XDG_FOLDERS_H
#define VCCBS_PLATFORM_POSIX_XDG_FOLDERS_H

#include <string>

namespace vccbs::platform::posix {

// The user's configuration folder (the roaming application data): $XDG_CONFIG_HOME
// when it is an absolute path, else $HOME/.config. The XDG rules ignore a relative
// value: a relative folder would change with the working directory. False (out
// untouched) when neither gives a folder.
bool xdgConfigHome(std::string& out);

// The user's data folder (the local application data): $XDG_DATA_HOME when
// absolute, else $HOME/.local/share; false when neither gives a folder.
bool xdgDataHome(std::string& out);

// The machine-wide configuration folder (application data for all users): the
// first absolute entry of the colon-separated $XDG_CONFIG_DIRS, else /etc/xdg.
// Always answers.
std::string xdgConfigDir();

}  // namespace vccbs::platform::posix

#endif
