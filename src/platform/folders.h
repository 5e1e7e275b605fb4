// Special folders and environment-variable expansion.
#ifndef VCCBS_PLATFORM_FOLDERS_H
#define VCCBS_PLATFORM_FOLDERS_H

#include "platform/types.h"

namespace vccbs::platform {

// SHGetSpecialFolderPathW (no owner window, no creation) into out, which holds
// capacity units (at least 260 for the Windows call). On POSIX only CSIDL 26, the
// roaming application-data folder, is known: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config (the folder the registry emulation's "AppData"
// shell-folder value answers too).
bool shellSpecialFolder(int csidl, wchar* out, unsigned capacity);

// ExpandEnvironmentStringsW with the process's environment: %NAME% is replaced by
// the variable's value; unknown names stay as written. Names are compared without
// regard to case (on POSIX: an exact match first, then through Windows' own
// upper-case table, so %Data_Dir% expands DATA_DIR as on Windows).
wstring expandEnvironmentStrings(const wstring& text);

}  // namespace vccbs::platform

#endif
