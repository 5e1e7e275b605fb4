// The registry emulation's built-in shell-folder values: what the registry of a
// Windows user would hold for the folders that have an XDG counterpart, so that a
// reader of the shell-folder keys finds them without a .reg file. Each answer is
// computed from the environment when asked (see xdg_folders.h):
//   HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer
//     \User Shell Folders and \Shell Folders:
//       "AppData"        $XDG_CONFIG_HOME, else ~/.config
//       "Local AppData"  $XDG_DATA_HOME, else ~/.local/share
//   HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer
//     \User Shell Folders and \Shell Folders:
//       "Common AppData" the first entry of $XDG_CONFIG_DIRS, else /etc/xdg
//   HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList:
//       "ProgramData"    the same folder (the place newer systems keep it)
// The other shell folders ("Personal", "Desktop", "Programs", "Common Documents",
// the program-files folders) have no XDG base directory: their Linux
// counterparts come from the desktop's own settings, and $HOME would name the
// profile, another folder. They stay absent unless a .reg file sets them.
// Every value is REG_SZ, already expanded: the text is the folder itself, and a
// '%' in it is part of the name, not a variable to expand.
#ifndef VCCBS_PLATFORM_POSIX_SHELL_FOLDER_DEFAULTS_H
#define VCCBS_PLATFORM_POSIX_SHELL_FOLDER_DEFAULTS_H

#include <string>

#include "platform/posix/reg_file.h"

namespace vccbs::platform::posix {

// Whether path (folded) below root is one of the keys above.
bool isShellFolderKey(RegRoot root, const RegPath& path);

// The built-in value of the folded name in that key, as of now; false when the
// key has none or the environment gives no folder (no $HOME).
bool shellFolderDefault(RegRoot root, const RegPath& path, const std::u16string& foldedName,
                        RegValueData& out);

}  // namespace vccbs::platform::posix

#endif
